#pragma once

#include <QLabel>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QFontMetrics;

namespace tarn {

// The lines of `text` at most `width` pixels wide, broken only at spaces (each break takes the place of its space),
// so that a word such as a command's option ("-D", "127.0.0.1:1080") is never split; a word longer than a whole line
// is the one exception and is cut where the line ends. Joining the lines with the spaces they replaced gives the
// text back. A word for which `keepsNext` holds moves to the next line with the word after it when the two fit there
// together but not on the current line.
struct WrappedLine
{
    QString text;
    bool endsAtSpace = false; // the break replaced a space
};
QList<WrappedLine> wrappedAtSpaces(const QString &text, const QFontMetrics &metrics, int width,
                                   const std::function<bool(const QString &)> &keepsNext = {});

// A selectable plain-text label that wraps at spaces only, for texts that are copied whole, such as a command line
// (QLabel's word wrap also breaks after hyphens and slashes). What the user copies is the text as set, with spaces
// where the lines break.
class SpaceWrappedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit SpaceWrappedLabel(QWidget *parent = nullptr);

    void setFullText(const QString &text);
    // Which words stay with the word after them (see wrappedAtSpaces).
    void setKeepsNextWord(std::function<bool(const QString &)> keepsNext);
    QString fullText() const { return m_text; }
    // The text of the lines as they show now.
    QStringList shownLines() const;
    // The selected part of the text as set (what Copy puts on the clipboard).
    QString selectedFullText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void relayout(int width);

    QString m_text;
    std::function<bool(const QString &)> m_keepsNext;
    int m_laidOutWidth = -1;
    // For each character of the shown text, the index of the text's character it shows; -1 for an inserted break.
    QList<qsizetype> m_source;
};

} // namespace tarn
