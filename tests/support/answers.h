// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Scripted answers that must all be taken: platform/ask.h already fails a question nobody answers;
// this also fails an answer left over at the end of its scope, a question the test waited for that
// never came, as a failure of the test's own framework (add_project_test says which).

#include "platform/ask.h"
#include "support/print.h"

#if defined(TIFNAMER_QT_TEST)
#include <QTest>
#else
#include <gtest/gtest.h>
#endif

#include <deque>
#include <source_location>
#include <string>

namespace sys {

inline void PrintTo(Answer a, std::ostream* os) {
    support::printName(a, {"0", "OK", "Cancel", "3", "4", "5", "Yes", "No"}, os);
}

} // namespace sys

namespace support {

class Answers : public sys::ScriptedAnswers {
public:
    explicit Answers(std::deque<sys::Answer> answers = {}, std::source_location where = std::source_location::current())
        : sys::ScriptedAnswers(answers), given_(answers.size()), where_(where) {}
    ~Answers() {
        if (unused() == 0)
            return;
        const std::string what = std::to_string(unused()) + " of " + std::to_string(given_) +
                                 " scripted answers were never asked for (" + std::to_string(shown().size()) +
                                 " questions came)";
#if !defined(TIFNAMER_QT_TEST)
        ADD_FAILURE_AT(where_.file_name(), static_cast<int>(where_.line())) << what;
#else
        QTest::qFail(what.c_str(), where_.file_name(), static_cast<int>(where_.line()));
#endif
    }

    void answer(sys::Answer a) {
        ++given_;
        sys::ScriptedAnswers::answer(a);
    }
    // Each question takes the next answer while any is left.
    std::size_t unused() const {
        return given_ > shown().size() ? given_ - shown().size() : 0;
    }

private:
    std::size_t given_;
    std::source_location where_;
};

} // namespace support
