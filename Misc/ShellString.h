#pragma once

#include "Misc/CharacterSet.h"

#include <QString>
#include <QStringView>

namespace tarn {

// The 24 characters a shell treats specially: CR, LF, backslash, space, ( ) " & ' ! $ < > ; | * ? [ ] # `
// TAB { }. Tilde, equals, percent, caret and comma are not among them.
const CharacterSet &shellSpecialCharacters();

// `text` wrapped in double quotes when it holds a special character, otherwise unchanged. Nothing inside is
// escaped, so $, `, \ and " stay active: the result is for ssh's own option parser, never for a shell. Words a user
// may paste into a shell go through shellQuotedForDisplay().
QString shellQuoted(const QString &text);

// `text` as one word that a POSIX shell reads back literally: in single quotes, each ' written as '\''. A word of
// letters, digits and @%+=:,./_- alone stays bare; the empty word becomes ''.
QString shellQuotedForDisplay(const QString &text);

// `text` with a backslash before the first special character of each user-perceived character (so a CR LF pair
// gets one backslash, and a combining mark stays with its base).
QString shellEscaped(const QString &text);

// `text` with each backslash removed that stands directly before a special character of the original text; a
// backslash at the end or before an ordinary character stays.
QString shellUnescaped(const QString &text);

// A leading "~" or "~/" replaced by the home folder; "~user/..." and everything else stay unchanged. The one-argument
// forms use userHomeDirectoryURL().
QString tildeExpanded(const QString &path);
QString tildeExpanded(const QString &path, const QString &homePath);

// The home folder itself becomes "~", a path inside it "~/..."; anything else (a sibling folder whose name merely
// begins like the home folder's, or any path when the home folder is "/") stays unchanged, so that tildeExpanded()
// always reads the result back.
QString tildeAbbreviated(const QString &path);
QString tildeAbbreviated(const QString &path, const QString &homePath);

// Whether `other` occurs in `text`, compared without a locale. An empty `other` is never found.
bool contains(QStringView text, QStringView other, bool caseSensitive);

// A range over text in UTF-16 units.
struct TextRange
{
    qsizetype location = 0;
    qsizetype length = 0;
    friend bool operator==(const TextRange &, const TextRange &) = default;
};

// The whole of `text`: location 0 and its length in UTF-16 units.
inline TextRange fullRange(QStringView text)
{
    return {0, text.size()};
}

} // namespace tarn
