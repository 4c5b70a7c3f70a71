/*
 * Scripts the prompter's answers. The constructor installs this object as the process's prompter
 * and keeps the one it replaced. answer() queues answers, and ask() records each question and
 * takes the answers in the order they were queued. The destructor puts the old prompter back and
 * fails the test over answers that were never used.
 */
#include "ScriptedPrompter.h"

#include <gtest/gtest.h>

namespace tarn::test {

ScriptedPrompter::ScriptedPrompter()
{
    // Installed without ownership: the test owns this object.
    m_previous = setPrompter(std::shared_ptr<Prompter>(this, [](Prompter *) {}));
}

ScriptedPrompter::~ScriptedPrompter()
{
    setPrompter(std::move(m_previous));
    if (!m_answers.empty())
        ADD_FAILURE() << m_answers.size() << " scripted answer(s) left: a question did not come";
}

void ScriptedPrompter::answer(int index)
{
    m_answers.push_back([index](const Alert &) { return index; });
}

void ScriptedPrompter::answer(Answer answer)
{
    m_answers.push_back(std::move(answer));
}

int ScriptedPrompter::ask(const Alert &alert, QWidget *window)
{
    // Recorded before the script is checked, so questions() also holds an unexpected question.
    m_questions.push_back({alert, window, window != nullptr});
    if (m_answers.empty()) {
        ADD_FAILURE() << "a question the script did not expect: " << alert.message.toStdString();
        return -1;
    }
    Answer next = std::move(m_answers.front());
    m_answers.pop_front();
    return next(alert);
}

} // namespace tarn::test
