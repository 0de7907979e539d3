// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/path.h"

namespace sys {

// Adds "/" unless the folder ends in one: "/" and "a" give "/a".
std::string joinPath(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace sys
