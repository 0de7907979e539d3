// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The programs' catalogues of messages, which the manual's check reads: a program (or the
// platform) that keeps a catalogue adds its line here.

#include "platform/message.h"
#include "platform/messages.h"
#include "viewer/messages.h"
#include "workbench/messages.h"

#include <span>

namespace docs {

struct Catalogue {
    const char* file; // its .def list, for the test's messages
    std::span<const sys::Text> texts;
};

inline const Catalogue kCatalogues[] = {
    {"workbench/messages.def", tifnamer::kCatalogue},
    {"viewer/messages.def", namebook::kCatalogue},
    {"platform/messages.def", sys::kCatalogue},
};

} // namespace docs
