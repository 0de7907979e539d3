// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A child process of the test that runs a function and reports through its exit code; the two
// pass one byte to each other to take turns:
//     support::Child pc2([&](support::Child& c) { ...; c.ready(); c.wait(); ...; return 0; });
//     pc2.wait(); ...; pc2.ready(); EXPECT_EQ(pc2.finish(), 0);
// The child ends with _exit: no destructor of the test's runs there, so a child that "crashes"
// leaves its files as they are.

#include <functional>
#include <stdexcept>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

// A child process that runs `work` and reports through its exit code. `work` gets a line to the
// parent (ready()) and waits for the parent's word (wait()); the parent does the same on its side.
class Child {
public:
    using Work = std::function<int(Child&)>;
    explicit Child(const Work& work) {
        if (::pipe(up_) != 0 || ::pipe(down_) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up_[0]);
            ::close(down_[1]);
            child_ = true;
            ::_exit(work(*this)); // no destructor runs: a crash leaves its files as they are
        }
        ::close(up_[1]);
        ::close(down_[0]);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && status_ < 0)
            finish();
    }
    // One byte across: from the child to the parent, or back.
    void ready() { (void)!::write(child_ ? up_[1] : down_[1], "x", 1); }
    bool wait() {
        char c;
        return ::read(child_ ? down_[0] : up_[0], &c, 1) == 1;
    }
    int finish() {
        ::close(down_[1]);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        return status_;
    }
    pid_t pid() const { return pid_; }

private:
    int up_[2]{}, down_[2]{};
    pid_t pid_ = -1;
    bool child_ = false;
    int status_ = -1;
};

} // namespace support
