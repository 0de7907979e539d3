// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Permissions as a plain user meets them, also where the tests run as root (CI): while a
// PlainPermissions lives, the calling thread acts without the capabilities that let root read,
// search and write past a file's mode (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH). They leave the
// effective set only and come back at the end of the scope; access(2), which would take them back
// for a real uid of root, is kept from it (SECBIT_NO_SETUID_FIXUP). Elsewhere it changes nothing.

#include <linux/capability.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

namespace support {

class PlainPermissions {
public:
    PlainPermissions() {
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct without[2] = {saved_[0], saved_[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            without[cap / 32].effective &= ~(1u << (cap % 32));
        if ((saved_[0].effective & kOverride) == 0)
            return;
        bits_ = ::prctl(PR_GET_SECUREBITS);
        if (bits_ < 0 || ::prctl(PR_SET_SECUREBITS, bits_ | SECBIT_NO_SETUID_FIXUP) != 0)
            return;
        dropped_ = ::syscall(SYS_capset, &header_, without) == 0;
        if (!dropped_)
            ::prctl(PR_SET_SECUREBITS, bits_);
    }
    ~PlainPermissions() {
        if (!dropped_)
            return;
        ::syscall(SYS_capset, &header_, saved_);
        ::prctl(PR_SET_SECUREBITS, bits_);
    }
    PlainPermissions(const PlainPermissions&) = delete;
    PlainPermissions& operator=(const PlainPermissions&) = delete;

    // Whether the thread now meets the files' modes as a plain user does.
    bool inForce() const { return dropped_ || (saved_[0].effective & kOverride) == 0; }

private:
    static constexpr unsigned kOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    int bits_ = 0;
    bool dropped_ = false;
};

} // namespace support
