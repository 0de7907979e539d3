// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UNDER_SANITIZER is defined when AddressSanitizer is built in: its shadow memory and quarantine
// count in what a test measures of the process's memory, so such a test steps aside.

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif
