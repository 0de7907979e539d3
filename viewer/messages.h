// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// namebook's catalogue of messages (viewer/messages.def, each a template with named parts).

#include "platform/message.h"

namespace namebook {

// Each message of the catalogue, as texts::kName.
namespace texts {
#define TEXT(name, pattern) inline constexpr sys::Text name{#name, pattern};
#include "viewer/messages.def"
#undef TEXT
} // namespace texts

// The whole catalogue, which the manual's check reads.
inline constexpr sys::Text kCatalogue[] = {
#define TEXT(name, pattern) texts::name,
#include "viewer/messages.def"
#undef TEXT
};

} // namespace namebook
