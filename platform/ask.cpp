// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ask.h"

#include <cstdio>
#include <cstdlib>

namespace sys {

namespace {

// A function-local static is built at the first call, so a handler can be installed even while
// other files' globals are being initialised. The reference lets callers both read and replace it.
AskHandler& askHandler() {
    static AskHandler h;
    return h;
}
std::function<void()>& beforeAsk() {
    static std::function<void()> h;
    return h;
}
std::function<void()>& beepHandler() {
    static std::function<void()> h;
    return h;
}

[[noreturn]] void unanswered(const Question& q) {
    std::fprintf(stderr, "answer missing for the question (%s, code %d):\n%s\n", q.title.c_str(), q.code(),
                 q.text.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace

Answer ask(const std::string& text, Buttons buttons, Icon icon, const std::string& title) {
    const Question q{text, buttons, icon, title};
    // Comes before the handler test, so the hook also runs for a question that nobody will answer.
    if (beforeAsk())
        beforeAsk()();
    if (!askHandler())
        unanswered(q);
    return askHandler()(q);
}

AskHandler setAskHandler(AskHandler handler) {
    AskHandler before = std::move(askHandler());
    askHandler() = std::move(handler);
    return before;
}

void setBeforeAsk(std::function<void()> f) {
    beforeAsk() = std::move(f);
}

void beep() {
    if (beepHandler())
        beepHandler()();
}

void setBeepHandler(std::function<void()> handler) {
    beepHandler() = std::move(handler);
}

// The handlers capture this, so the object must stay where it is while they are installed. The
// previous ones are kept for the destructor, so nested scripts have to end in reverse order of
// creation.
ScriptedAnswers::ScriptedAnswers(std::deque<Answer> answers) : answers_(std::move(answers)) {
    previousAsk_ = setAskHandler([this](const Question& q) { return take(q); });
    previousBeep_ = std::move(beepHandler());
    beepHandler() = [this] { ++beeps_; };
}

ScriptedAnswers::~ScriptedAnswers() {
    setAskHandler(std::move(previousAsk_));
    beepHandler() = std::move(previousBeep_);
}

Answer ScriptedAnswers::take(const Question& q) {
    shown_.push_back(q);
    // Runs before answers_ is tested, so the callback can still queue an answer for the very
    // question being shown.
    if (onShow_)
        onShow_(q);
    if (answers_.empty()) {
        if (q.buttons != Buttons::OK)
            unanswered(q);
        return Answer::OK; // a box that only tells has one answer
    }
    const Answer a = answers_.front();
    answers_.pop_front();
    return a;
}

} // namespace sys
