// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The question port: how logic asks the user without knowing the window layer. The window layer
// installs its message box behind it; tests install scripted answers.

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace sys {

// The numbers are the message box's own: buttons 0/1/3/4 plus icon 16/48/64 make its code. YesNo
// is for a question whose Yes is the risky answer: No is the default and Esc.
enum class Buttons { OK = 0, OKCancel = 1, YesNoCancel = 3, YesNo = 4 };
enum class Icon { None = 0, Critical = 16, Exclamation = 48, Information = 64 };
enum class Answer { OK = 1, Cancel = 2, Yes = 6, No = 7 };

// The box's code for the buttons and the icon (49 for OK/Cancel with the warning icon).
constexpr int code(Buttons b, Icon i) {
    return static_cast<int>(b) + static_cast<int>(i);
}

struct Question {
    std::string text;
    Buttons buttons = Buttons::OK;
    Icon icon = Icon::None;
    std::string title;
    int code() const { return sys::code(buttons, icon); }
};

// Shows the question and waits for the answer: OK for an OK box, Yes/No/Cancel or OK/Cancel as
// the buttons allow. Without a handler (and without a script) the question is a fault: it is
// written to the standard error and the program stops.
Answer ask(const std::string& text, Buttons buttons, Icon icon, const std::string& title);

// The two boxes that only tell: OK alone, with the warning or the information icon.
inline void warn(const std::string& text, const std::string& title) {
    ask(text, Buttons::OK, Icon::Exclamation, title);
}
inline void inform(const std::string& text, const std::string& title) {
    ask(text, Buttons::OK, Icon::Information, title);
}

using AskHandler = std::function<Answer(const Question&)>;
// Replaces the handler; returns the one before.
AskHandler setAskHandler(AskHandler handler);
// Runs before every question, scripted or not: the window shows its last progress under it.
void setBeforeAsk(std::function<void()> f);

// The beep of a refused key: the window layer's, counted by a script.
void beep();
void setBeepHandler(std::function<void()> handler);

// Tests: while a script lives, no box opens; each box takes the next answer and is recorded. When
// none is left, a box with OK alone gets OK; a box that asks (OK/Cancel, Yes/No/Cancel) is a fault
// of the test: it is written to the standard error and the program stops, so that no flow goes
// on on an answer nobody gave.
class ScriptedAnswers {
public:
    explicit ScriptedAnswers(std::deque<Answer> answers = {});
    ~ScriptedAnswers();
    ScriptedAnswers(const ScriptedAnswers&) = delete;
    ScriptedAnswers& operator=(const ScriptedAnswers&) = delete;

    void answer(Answer a) { answers_.push_back(a); }
    const std::vector<Question>& shown() const { return shown_; }
    int beeps() const { return beeps_; }
    // Runs while each question is "open", to look at the window as the user then sees it.
    void onShow(std::function<void(const Question&)> f) { onShow_ = std::move(f); }

private:
    Answer take(const Question& q);
    std::deque<Answer> answers_;
    std::vector<Question> shown_;
    int beeps_ = 0;
    std::function<void(const Question&)> onShow_;
    AskHandler previousAsk_;
    std::function<void()> previousBeep_;
};

} // namespace sys
