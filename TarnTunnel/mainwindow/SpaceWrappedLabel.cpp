#include "TarnTunnel/mainwindow/SpaceWrappedLabel.h"

#include "TarnTunnel/model/Localized.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>

namespace tarn {

namespace {

// Qt lays out a line separator as a line break inside one paragraph.
constexpr QChar lineBreak = QChar::LineSeparator;

// The longest start of `word` that fits `width` (at least one character, so that every line makes progress).
qsizetype fittingLength(QStringView word, const QFontMetrics &metrics, int width)
{
    qsizetype length = word.size();
    while (length > 1 && metrics.horizontalAdvance(word.left(length).toString()) > width)
        --length;
    return length;
}

} // namespace

QList<WrappedLine> wrappedAtSpaces(const QString &text, const QFontMetrics &metrics, int width,
                                   const std::function<bool(const QString &)> &keepsNext)
{
    const auto fits = [&](const QString &line) { return metrics.horizontalAdvance(line) <= width; };
    QList<WrappedLine> lines;
    const QStringList words = text.split(u' ');
    QString current = words.first();
    for (qsizetype i = 1; i <= words.size(); ++i) {
        // A word longer than a whole line: cut where the line ends.
        while (current.size() > 1 && !fits(current)) {
            const qsizetype length = fittingLength(current, metrics, width);
            lines.append({current.left(length), false});
            current = current.mid(length);
        }
        if (i == words.size())
            break;
        const QString joined = current + u' ' + words[i];
        // A word that belongs with the next one ("-D" and its address) starts a line rather than end one alone,
        // where the two fit on a line together.
        const bool pairBreaks = keepsNext && i + 1 < words.size() && keepsNext(words[i])
            && !fits(joined + u' ' + words[i + 1]) && fits(words[i] + u' ' + words[i + 1]);
        if (fits(joined) && !pairBreaks) {
            current = joined;
        } else {
            lines.append({current, true});
            current = words[i];
        }
    }
    lines.append({current, false});
    return lines;
}

SpaceWrappedLabel::SpaceWrappedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SpaceWrappedLabel::setKeepsNextWord(std::function<bool(const QString &)> keepsNext)
{
    m_keepsNext = std::move(keepsNext);
    m_laidOutWidth = -1;
    relayout(width());
}

void SpaceWrappedLabel::setFullText(const QString &text)
{
    if (text == m_text && m_laidOutWidth >= 0)
        return;
    m_text = text;
    m_laidOutWidth = -1;
    relayout(width());
    updateGeometry();
}

void SpaceWrappedLabel::relayout(int width)
{
    const int room = std::max(1, width - 2 * margin() - contentsMargins().left() - contentsMargins().right());
    if (room == m_laidOutWidth)
        return;
    m_laidOutWidth = room;
    QString shown;
    m_source.clear();
    qsizetype at = 0;
    const QList<WrappedLine> lines = wrappedAtSpaces(m_text, fontMetrics(), room, m_keepsNext);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        for (qsizetype c = 0; c < lines[i].text.size(); ++c)
            m_source.append(at + c);
        shown += lines[i].text;
        at += lines[i].text.size();
        if (i + 1 < lines.size()) {
            shown += lineBreak;
            m_source.append(lines[i].endsAtSpace ? at : -1);
            if (lines[i].endsAtSpace)
                ++at;
        }
    }
    QLabel::setText(shown);
}

QStringList SpaceWrappedLabel::shownLines() const
{
    return text().split(lineBreak);
}

QString SpaceWrappedLabel::selectedFullText() const
{
    const qsizetype start = selectionStart();
    if (start < 0)
        return {};
    const qsizetype end = std::min(start + selectedText().size(), m_source.size());
    QString copied;
    for (qsizetype i = start; i < end; ++i) {
        if (m_source[i] >= 0)
            copied += m_text.at(m_source[i]);
    }
    return copied;
}

int SpaceWrappedLabel::heightForWidth(int width) const
{
    const int room = std::max(1, width - 2 * margin() - contentsMargins().left() - contentsMargins().right());
    const qsizetype lines = wrappedAtSpaces(m_text, fontMetrics(), room, m_keepsNext).size();
    return int(lines) * fontMetrics().lineSpacing() + 2 * margin() + contentsMargins().top()
        + contentsMargins().bottom();
}

QSize SpaceWrappedLabel::sizeHint() const
{
    const int width = std::min(fontMetrics().horizontalAdvance(m_text), fontMetrics().averageCharWidth() * 60)
        + 2 * margin() + contentsMargins().left() + contentsMargins().right();
    return {width, heightForWidth(width)};
}

QSize SpaceWrappedLabel::minimumSizeHint() const
{
    // Any width: a long word is cut rather than widen the pane.
    return {fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing()};
}

void SpaceWrappedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    relayout(width());
}

void SpaceWrappedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // Another font measures the words anew.
    if (event->type() == QEvent::FontChange) {
        m_laidOutWidth = -1;
        relayout(width());
        updateGeometry();
    }
}

void SpaceWrappedLabel::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        if (hasSelectedText())
            QGuiApplication::clipboard()->setText(selectedFullText());
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void SpaceWrappedLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // The selection the desktop pastes with the middle button: the text as set, not its shown lines.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelectedText() && clipboard->supportsSelection())
        clipboard->setText(selectedFullText(), QClipboard::Selection);
}

void SpaceWrappedLabel::contextMenuEvent(QContextMenuEvent *event)
{
    // Copy alone: the label's own menu would copy the shown lines with their breaks.
    QMenu menu(this);
    QAction *copy = menu.addAction(localized("common.action.copy"));
    copy->setEnabled(hasSelectedText());
    connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(selectedFullText()); });
    menu.exec(event->globalPos());
}

} // namespace tarn
