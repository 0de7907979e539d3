// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The platform's catalogue of messages (platform/messages.def): the causes of the system's and the
// engine's failures and the window layer's own texts, each a template with named parts.

#include "platform/message.h"

namespace sys {

// Each message of the catalogue, as sys::texts::kName.
namespace texts {
#define TEXT(name, pattern) inline constexpr sys::Text name{#name, pattern};
#include "platform/messages.def"
#undef TEXT
} // namespace texts

// The whole catalogue, which the manual's check reads.
inline constexpr Text kCatalogue[] = {
#define TEXT(name, pattern) texts::name,
#include "platform/messages.def"
#undef TEXT
};

} // namespace sys
