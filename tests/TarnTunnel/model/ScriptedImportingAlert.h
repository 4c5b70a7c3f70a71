/*
 * Answers the import's duplicate questions from a queue the test fills in advance. The constructor
 * resets the import state and installs a factory whose alerts refer back to this object. Each
 * alert records the question it is shown and takes the next queued answer. The destructor clears
 * the factory. The json helper turns literal test text into a QJsonValue.
 */
#pragma once

// The duplicate question answered from a script, for the tests of the import.

#include "TarnTunnel/model/ProfileImport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <deque>
#include <memory>
#include <stdexcept>

namespace tarn::testing {

class ScriptedImportingAlerts
{
public:
    struct Answer
    {
        int code;
        bool applyToAll = false;
    };

    ScriptedImportingAlerts()
    {
        resetImportState();
        // The factory captures this, so the object must outlive every import run while it is
        // installed; copying is deleted for the same reason.
        setImportingAlertFactory([this] { return std::make_unique<Alert>(*this); });
    }
    ~ScriptedImportingAlerts() { setImportingAlertFactory({}); }
    ScriptedImportingAlerts(const ScriptedImportingAlerts &) = delete;
    ScriptedImportingAlerts &operator=(const ScriptedImportingAlerts &) = delete;

    // Answers are used first in, first out, one per question asked.
    void answer(int code, bool applyToAll = false) { m_answers.push_back({code, applyToAll}); }
    // Every question asked, in order.
    const QStringList &questions() const { return m_questions; }
    // Nonzero after an import means it asked fewer questions than the test prepared.
    size_t unusedAnswers() const { return m_answers.size(); }

private:
    class Alert : public ImportingAlert
    {
    public:
        explicit Alert(ScriptedImportingAlerts &script)
            : m_script(script)
        {
        }
        int runModal(const QString &question) override
        {
            m_script.m_questions.append(question);
            if (m_script.m_answers.empty())
                throw std::logic_error("a duplicate question the script did not expect");
            // Kept on the alert, so applyToAll reports the choice made for the question this alert
            // asked.
            m_answer = m_script.m_answers.front();
            m_script.m_answers.pop_front();
            return m_answer.code;
        }
        bool applyToAll() const override { return m_answer.applyToAll; }

    private:
        ScriptedImportingAlerts &m_script;
        // Skip without apply-to-all until runModal has taken an answer.
        Answer m_answer{ImportingAlert::skip};
    };

    std::deque<Answer> m_answers;
    QStringList m_questions;
};

inline QJsonValue json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    // Malformed test text throws, carrying the text itself as the message.
    if (error.error != QJsonParseError::NoError)
        throw std::invalid_argument(text);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

} // namespace tarn::testing
