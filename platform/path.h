// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

namespace sys {

// A file of a folder: the folder, "/" and the name; at the root the joined path still names the
// file in the root.
std::string joinPath(const std::string& folder, const std::string& name);

} // namespace sys
