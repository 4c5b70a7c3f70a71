#pragma once

#include "MiscWidgets/Prompter.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace tarn::test {

// The process's prompter while it lives: it records every question and answers it from a script, so no test ever
// meets a modal loop. A question beyond the script fails the test and answers -1 (as a closed alert would); answers
// left unused when it goes fail the test too.
class ScriptedPrompter : public Prompter
{
public:
    // Gets the question (and may act meanwhile, as the user's world goes on during a question); gives the answer.
    using Answer = std::function<int(const Alert &alert)>;

    struct Question
    {
        Alert alert;
        // The window the question was asked on; null for an application-wide question.
        QPointer<QWidget> window;
        bool hadWindow = false;
    };

    ScriptedPrompter();
    ~ScriptedPrompter() override;
    ScriptedPrompter(const ScriptedPrompter &) = delete;
    ScriptedPrompter &operator=(const ScriptedPrompter &) = delete;

    // The next answer: a button's index.
    void answer(int index);
    void answer(Answer answer);

    int ask(const Alert &alert, QWidget *window) override;

    const std::vector<Question> &questions() const { return m_questions; }
    size_t unusedAnswers() const { return m_answers.size(); }

private:
    std::deque<Answer> m_answers;
    std::vector<Question> m_questions;
    std::shared_ptr<Prompter> m_previous;
};

} // namespace tarn::test
