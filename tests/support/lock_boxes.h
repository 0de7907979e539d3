// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder lock hands its boxes back; tests show them as the window does, to script and read.

#include "workbench/folder_lock.h"

namespace support {

// Shows the boxes the lock handed back and says whether it granted.
inline bool told(const lock::Granted& granted) {
    sys::tell(granted.messages);
    return granted.yes;
}

} // namespace support
