#pragma once

#include <spdlog/common.h>

#include <QObject>
#include <QString>

#include <vector>

class QTextDocument;

namespace tarn {

// The capped text of one tunnel's connection log: its lines joined by line breaks, each line with the level (and
// notice mark) of the entry it came from. It keeps the text and the runs of lines of one kind, not a text document:
// a log at its cap costs about twice its characters, and the colours are applied only where a view shows the log
// (render). Past `storageLimit` characters the older half is dropped, from the start of the line that holds the
// middle character on. Main thread only.
class ConnectionLog final : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype storageLimit = qsizetype(1) << 20;

    // One entry as it is logged: its lines share its level.
    struct Entry
    {
        QString text;
        spdlog::level::level_enum level = spdlog::level::info;
        bool notice = false;
    };

    explicit ConnectionLog(QObject *parent = nullptr);

    // Adds an entry as the next line (or lines: breaks inside it start new lines), dropping the older half first
    // when the log has grown past its cap.
    void append(const Entry &entry);
    void clear();

    // The text as a text document built from the log holds it, and its character count (one more than the text's,
    // for the separator that ends the last line).
    const QString &toPlainText() const { return m_text; }
    qsizetype characterCount() const { return m_text.size() + 1; }
    bool isEmpty() const { return m_text.isEmpty(); }
    qsizetype lineCount() const;
    QString firstLine() const;
    QString lastLine() const;
    // Bytes held by the text and the kinds of its lines (for the memory figures).
    qsizetype heldBytes() const;

    // Appends the log's text from `position` on (0 or just after a line break) to `document`, in the colours, the
    // fixed font and the line height of the log.
    void render(QTextDocument &document, qsizetype position = 0) const;

signals:
    // The text from `position` on is new; a break before it (when the log was not empty) is new too.
    void appended(qsizetype position);
    // The first `characters` characters have gone, up to and with the break that ended the last of them (all of
    // the text when it held no break).
    void cut(qsizetype characters);
    void cleared();

private:
    // The lines from `start` on (up to the next run) are of one kind.
    struct Run
    {
        qsizetype start;
        spdlog::level::level_enum level;
        bool notice;
    };

    void cutOlderHalf();
    void reserveFor(qsizetype added);

    QString m_text;
    std::vector<Run> m_runs;
};

} // namespace tarn
