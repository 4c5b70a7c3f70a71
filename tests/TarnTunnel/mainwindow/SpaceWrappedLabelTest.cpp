// The label of the equivalent command: its lines break at spaces only, whatever the width, and what is copied is the
// command as set.
#include "TarnTunnel/mainwindow/SpaceWrappedLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

// Words of many widths, with options such as -D, -L and -p each followed by its value as a
// separate word.
const QString command = QStringLiteral(
    "/usr/bin/ssh -N -D 127.0.0.1:1080 -L 8080:localhost:80 -o ServerAliveInterval=30 -p 2222 deploy@db.example.org");

// The system's fixed-pitch font, used for the metrics of the wrapping tests and for the label.
QFont fixedFont()
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

} // namespace

TEST(SpaceWrappedLabel, LinesBreakOnlyAtSpacesAndGiveTheTextBack)
{
    const QFontMetrics metrics(fixedFont());
    const QStringList words = command.split(u' ');
    // The widest single word, which is the narrowest width at which no word needs cutting.
    int longest = 0;
    for (const QString &word : words)
        longest = std::max(longest, metrics.horizontalAdvance(word));
    // Widths from exactly the longest word up to the whole command's width, where a single line
    // must do.
    for (const int width : {longest, longest + 7, 2 * longest, 300, 480, metrics.horizontalAdvance(command)}) {
        SCOPED_TRACE(width);
        const QList<WrappedLine> lines = wrappedAtSpaces(command, metrics, width);
        QString joined;
        QStringList shownWords;
        for (const WrappedLine &line : lines) {
            EXPECT_LE(metrics.horizontalAdvance(line.text), width) << line.text.toStdString();
            // Only the last line may end without a space, since every other break took the place
            // of one.
            EXPECT_TRUE(line.endsAtSpace || &line == &lines.last());
            // Each break's space is put back, so the joined lines must equal the command exactly.
            joined += line.text + (line.endsAtSpace ? QStringLiteral(" ") : QString());
            shownWords += line.text.split(u' ');
        }
        EXPECT_EQ(joined, command);
        // Every word whole on one line: "-D" never ends a line without its address.
        EXPECT_EQ(shownWords, words);
    }
    EXPECT_EQ(wrappedAtSpaces(command, metrics, metrics.horizontalAdvance(command)).size(), 1);
}

TEST(SpaceWrappedLabel, AnOptionStaysWithItsValueWhereTheyFitOnALine)
{
    const QFontMetrics metrics(fixedFont());
    // Only -D, -L and -p count as taking a value here. -N and -o may end a line.
    const auto takesValue = [](const QString &word) { return word == u"-D" || word == u"-L" || word == u"-p"; };
    const QStringList words = command.split(u' ');
    // Every width from one where each pair just fits to one that holds the whole command.
    const int pair = metrics.horizontalAdvance(QStringLiteral("-L 8080:localhost:80"));
    // Steps of 9 pixels keep the loop short while still covering the whole range of widths.
    for (int width = pair; width <= metrics.horizontalAdvance(command); width += 9) {
        SCOPED_TRACE(width);
        const QList<WrappedLine> lines = wrappedAtSpaces(command, metrics, width, takesValue);
        QString joined;
        for (const WrappedLine &line : lines) {
            const QStringList lineWords = line.text.split(u' ');
            // A line may end on a value-taking option only if it is the last line.
            EXPECT_FALSE(takesValue(lineWords.last()) && &line != &lines.last()) << line.text.toStdString();
            EXPECT_LE(metrics.horizontalAdvance(line.text), width);
            joined += line.text + (line.endsAtSpace ? QStringLiteral(" ") : QString());
        }
        EXPECT_EQ(joined, command);
    }
}

TEST(SpaceWrappedLabel, AWordLongerThanALineIsCutAndStillGivesTheTextBack)
{
    const QFontMetrics metrics(fixedFont());
    const QString text = QStringLiteral("ssh -o ProxyCommand=/usr/local/libexec/very/long/path/to/a/proxy-program host");
    // Narrower than the proxy path, so that word has to be cut, while "ssh -o" and "host" still
    // fit whole.
    const int width = metrics.horizontalAdvance(QStringLiteral("ProxyCommand=/usr/local"));
    const QList<WrappedLine> lines = wrappedAtSpaces(text, metrics, width);
    QString joined;
    for (const WrappedLine &line : lines) {
        EXPECT_LE(metrics.horizontalAdvance(line.text), width);
        joined += line.text + (line.endsAtSpace ? QStringLiteral(" ") : QString());
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(lines.first().text, QStringLiteral("ssh -o"));
    EXPECT_EQ(lines.last().text, QStringLiteral("host"));
    // Even one character wider than the width makes progress.
    EXPECT_FALSE(wrappedAtSpaces(QStringLiteral("abc"), metrics, 1).isEmpty());
}

TEST(SpaceWrappedLabel, TheLabelFollowsItsWidthAndCopiesTheCommandAsSet)
{
    SpaceWrappedLabel label;
    label.setFont(fixedFont());
    label.setFullText(command);
    // Sized from heightForWidth(260). That height is checked below to be the number of shown lines
    // times the line spacing.
    label.resize(260, label.heightForWidth(260));
    label.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
    const QStringList narrow = label.shownLines();
    EXPECT_GT(narrow.size(), 2);
    EXPECT_EQ(label.heightForWidth(260), narrow.size() * label.fontMetrics().lineSpacing());
    for (const QString &line : narrow) {
        // No line ends in a bare dash, which would split an option from its letter, and none
        // starts with the space a break replaced.
        EXPECT_FALSE(line.endsWith(u'-')) << line.toStdString();
        EXPECT_FALSE(line.startsWith(u' ')) << line.toStdString();
    }

    // The shown text has breaks in place of some spaces, yet selecting all of it gives back the
    // command as set.
    label.setSelection(0, int(label.text().size()));
    EXPECT_EQ(label.selectedFullText(), command);
    label.setFocus();
    QTest::keySequence(&label, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), command);
    // A selection across a break copies the space it replaced.
    const qsizetype firstBreak = narrow.first().size();
    // From one character before the first break to one after it: the last character of the first
    // line, the space the break replaced, and the first character of the next line.
    label.setSelection(int(firstBreak) - 1, 3);
    EXPECT_EQ(label.selectedFullText(), command.mid(firstBreak - 1, 3));

    // At 2000 pixels the whole command fits, so the label shows it on one line again.
    label.resize(2000, label.heightForWidth(2000));
    EXPECT_EQ(label.shownLines(), QStringList{command});
    // Clears the clipboard so the command does not linger for later tests.
    QGuiApplication::clipboard()->clear();
}
