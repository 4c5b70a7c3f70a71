/*
 * Quotes, escapes and unescapes shell text as QString, and expands or abbreviates a leading home
 * tilde. Escaping walks grapheme clusters and puts one backslash before the first special
 * character of each cluster. Unescaping drops each backslash that comes before a member of the
 * same special set. The overloads without a home path use the one the process read first.
 */
#include "Misc/ShellString.h"

#include "Misc/FileSystem.h"
#include "Misc/Plain/ShellString.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tarn {

namespace {

const QString &homePath()
{
    // Worked out on the first call and kept for the whole process, so a later change of the home
    // folder is not seen.
    static const QString path = userHomeDirectoryURL().toLocalFile();
    return path;
}

} // namespace

const CharacterSet &shellSpecialCharacters()
{
    static const CharacterSet special{
        U'\r', U'\n', U'\\', U' ', U'(', U')', U'"', U'&', U'\'', U'!', U'$', U'<',
        U'>', U';', U'|', U'*', U'?', U'[', U']', U'#', U'`', U'\t', U'{', U'}',
    };
    return special;
}

QString shellQuoted(const QString &text)
{
    // The empty string has no special characters and comes back empty.
    if (!shellSpecialCharacters().intersects(text))
        return text;
    return u'"' + text + u'"';
}

QString shellQuotedForDisplay(const QString &text)
{
    // Goes through UTF-8, so non-ASCII text is always quoted: the bare-word set is ASCII only.
    return QString::fromStdString(plain::shellQuotedForDisplay(text.toStdString()));
}

QString shellEscaped(const QString &text)
{
    const CharacterSet &special = shellSpecialCharacters();
    QString escaped;
    // A quarter extra is reserved for the backslashes that may be added.
    escaped.reserve(text.size() + text.size() / 4);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // At the end of the text toNextBoundary gives -1, which is not above start, and the loop ends;
    // empty text gives no rounds.
    for (qsizetype end = graphemes.toNextBoundary(); end > start; end = graphemes.toNextBoundary()) {
        const QStringView cluster = QStringView(text).sliced(start, end - start);
        const qsizetype member = special.indexOfFirstMember(cluster);
        if (member >= 0) {
            escaped.append(cluster.first(member));
            escaped.append(u'\\');
            escaped.append(cluster.sliced(member));
        } else {
            escaped.append(cluster);
        }
        start = end;
    }
    return escaped;
}

QString shellUnescaped(const QString &text)
{
    const CharacterSet &special = shellSpecialCharacters();
    QString unescaped;
    unescaped.reserve(text.size());
    // Each backslash is judged by what follows it in the original text, not in the result.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // E.g. a, two backslashes, a space and b give "a b": the first backslash goes because the
        // second is special, and the second because the space is.
        const bool escapesSpecial = text[i] == u'\\' && i + 1 < text.size() && special.contains(scalarAt(text, i + 1));
        if (!escapesSpecial)
            unescaped.append(text[i]);
    }
    return unescaped;
}

QString tildeExpanded(const QString &path)
{
    return tildeExpanded(path, homePath());
}

QString tildeExpanded(const QString &path, const QString &homePath)
{
    // Only a path that starts with ~ takes the UTF-8 round trip; any other comes back as the same
    // QString.
    if (!path.startsWith(u'~'))
        return path;
    return QString::fromStdString(plain::tildeExpanded(path.toStdString(), homePath.toStdString()));
}

QString tildeAbbreviated(const QString &path)
{
    return tildeAbbreviated(path, homePath());
}

QString tildeAbbreviated(const QString &path, const QString &homePath)
{
    QStringView home(homePath);
    // Trailing slashes are cut but a lone "/" is kept, and a home of "/" abbreviates nothing.
    while (home.size() > 1 && home.endsWith(u'/'))
        home.chop(1);
    if (home.isEmpty() || home == u"/")
        return path;
    if (path == home)
        return QStringLiteral("~");
    // The slash test keeps a sibling such as /home/ann2 from matching home /home/ann, while
    // /home/ann/x becomes ~/x.
    if (path.startsWith(home) && path.size() > home.size() && path[home.size()] == u'/')
        return u'~' + QStringView(path).sliced(home.size());
    return path;
}

bool contains(QStringView text, QStringView other, bool caseSensitive)
{
    // An empty `other` is never reported as contained.
    return !other.isEmpty() && text.contains(other, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
}

} // namespace tarn
