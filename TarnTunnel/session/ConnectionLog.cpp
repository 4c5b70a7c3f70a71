#include "TarnTunnel/session/ConnectionLog.h"

#include "Misc/Dispatch/MainQueue.h"
#include "TarnTunnel/session/TextStorageLogHandler.h"

#include <QFontDatabase>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace tarn {

namespace {

constexpr qreal lineHeightPercent = 120;
// Room kept past the cap, so that the text of a capped log does not double its buffer for the last entries.
constexpr qsizetype capSlack = ConnectionLog::storageLimit / 16;

// A text document starts a new block at each of these: the log breaks its lines there too, so that a position in
// the log is the same position in a document built from it.
QString withPlainBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar &c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == QChar::ParagraphSeparator || u == 0xfdd0 || u == 0xfdd1)
            c = u'\n';
    }
    return text;
}

} // namespace

ConnectionLog::ConnectionLog(QObject *parent)
    : QObject(parent)
{
}

void ConnectionLog::append(const Entry &entry)
{
    dispatch::MainQueue::assertCurrent("ConnectionLog::append");
    if (m_text.size() > storageLimit)
        cutOlderHalf();

    const QString text = withPlainBreaks(entry.text);
    const bool broken = !m_text.isEmpty();
    reserveFor(text.size() + 1);
    if (broken)
        m_text.append(u'\n');
    const qsizetype position = m_text.size();
    m_text.append(text);
    if (!m_runs.empty() && m_runs.back().start == position)
        m_runs.back() = {position, entry.level, entry.notice}; // it held an empty entry only
    else if (m_runs.empty() || m_runs.back().level != entry.level || m_runs.back().notice != entry.notice)
        m_runs.push_back({position, entry.level, entry.notice});
    emit appended(position);
}

void ConnectionLog::clear()
{
    m_text = QString();
    m_runs.clear();
    emit cleared();
}

void ConnectionLog::reserveFor(qsizetype added)
{
    const qsizetype needed = m_text.size() + added;
    if (needed <= m_text.capacity())
        return;
    // Doubling as usual below the cap; a log at its cap keeps one buffer of about the cap.
    const qsizetype doubled = std::max<qsizetype>(2 * m_text.capacity(), 256);
    m_text.reserve(std::max(needed, std::min(doubled, storageLimit + capSlack)));
}

void ConnectionLog::cutOlderHalf()
{
    const qsizetype length = m_text.size();
    const qsizetype lineEnd = m_text.indexOf(u'\n', length / 2);
    const qsizetype characters = lineEnd < 0 ? length : lineEnd + 1;
    m_text.remove(0, characters);
    // The run that holds the new start begins there; those before it go.
    const auto kept = std::upper_bound(m_runs.begin(), m_runs.end(), characters,
                                       [](qsizetype position, const Run &run) { return position < run.start; });
    m_runs.erase(m_runs.begin(), kept == m_runs.begin() ? kept : kept - 1);
    for (Run &run : m_runs)
        run.start = std::max<qsizetype>(run.start - characters, 0);
    if (m_text.isEmpty())
        m_runs.clear();
    emit cut(characters);
}

qsizetype ConnectionLog::lineCount() const
{
    return m_text.count(u'\n') + 1;
}

QString ConnectionLog::firstLine() const
{
    const qsizetype end = m_text.indexOf(u'\n');
    return end < 0 ? m_text : m_text.left(end);
}

QString ConnectionLog::lastLine() const
{
    return m_text.mid(m_text.lastIndexOf(u'\n') + 1);
}

qsizetype ConnectionLog::heldBytes() const
{
    return m_text.capacity() * qsizetype(sizeof(QChar)) + qsizetype(m_runs.capacity() * sizeof(Run));
}

void ConnectionLog::render(QTextDocument &document, qsizetype position) const
{
    // A log is never edited back: an undo step per appended line and per cut would keep every line ever logged.
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat block;
    block.setLineHeight(lineHeightPercent, QTextBlockFormat::ProportionalHeight);
    if (document.characterCount() > 1)
        cursor.insertBlock(block, QTextCharFormat());
    else
        cursor.setBlockFormat(block);

    QTextCharFormat characters;
    // ssh's output is plain text in a fixed font: without shaping a full log lays out in half the time.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleStrategy(QFont::PreferNoShaping);
    characters.setFont(font);
    // A run of lines of one kind goes in with one insertion; its breaks start blocks of the same format.
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), position,
                                [](qsizetype at, const Run &r) { return at < r.start; });
    if (run != m_runs.begin())
        --run;
    while (position < m_text.size() && run != m_runs.end()) {
        const auto next = run + 1;
        const qsizetype end = next == m_runs.end() ? m_text.size() : next->start;
        characters.setForeground(run->notice ? TextStorageLogHandler::noticeColor()
                                             : TextStorageLogHandler::color(run->level));
        cursor.insertText(QStringView(m_text).sliced(position, end - position).toString(), characters);
        position = end;
        run = next;
    }
}

} // namespace tarn
