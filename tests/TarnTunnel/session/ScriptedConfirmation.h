#pragma once

#include "TarnTunnel/session/LocalCommandConfirmation.h"

#include <QList>

#include <gtest/gtest.h>

#include <memory>

namespace tarn::test {

// A confirmation that a test answers in place of the user: it keeps every question and its answer until the test
// gives it with answer(). Installed for the life of the object; the one before is put back at the end.
class ScriptedConfirmation : public LocalCommandConfirmation
{
public:
    void ask(const Request &request, Answer answer) override
    {
        requests.append(request);
        m_answers.append(std::move(answer));
    }

    // Answers the oldest open question: Run (true) or Cancel (false).
    void answer(bool run)
    {
        ASSERT_FALSE(m_answers.isEmpty()) << "no question is open";
        m_answers.takeFirst()(run);
    }
    qsizetype openQuestions() const { return m_answers.size(); }

    // Installs a fresh one for the scope.
    class Scope
    {
    public:
        Scope() : m_previous(installed()) { install(confirmation); }
        ~Scope() { install(m_previous); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

        const std::shared_ptr<ScriptedConfirmation> confirmation = std::make_shared<ScriptedConfirmation>();

    private:
        std::shared_ptr<LocalCommandConfirmation> m_previous;
    };

    QList<Request> requests;

private:
    QList<Answer> m_answers;
};

} // namespace tarn::test
