/*
 * Tests the shell word helpers, the tilde helpers, contains, fullRange and withCStringArray.
 * Escaping and quoting are checked against the twenty-four special characters in allSpecials.
 * shellQuotedForDisplay and withCStringArray are further checked by running /bin/sh, so the
 * expected text comes from a real shell and a real spawned process rather than from the code under
 * test.
 */
#include "Misc/CStringArray.h"
#include "Misc/FileSystem.h"
#include "Misc/ShellString.h"

#include "ConversionCases.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarn;
using namespace Qt::StringLiterals;
using tarn::test::Conversion;
using tarn::test::expectConversions;

namespace {

// Exactly twenty-four characters, matching the count asserted below.
const QString allSpecials = QStringLiteral("\r\n\\ ()\"&'!$<>;|*?[]#`\t{}");

// The text a real POSIX shell makes of one word of a command line.
QString shellReadsBack(const QString &word)
{
    QProcess shell;
    // printf '%s' prints the word as the shell parsed it, with no newline added, so the output can
    // be compared with the original word as is.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), u"printf '%s' " + word});
    // -1 waits with no time limit.
    shell.waitForFinished(-1);
    return QString::fromUtf8(shell.readAllStandardOutput());
}

} // namespace

TEST(ShellString, TheSpecialCharactersAreExactlyTheTwentyFour)
{
    EXPECT_EQ(shellSpecialCharacters().count(), 24);
    // Each ASCII code: a special gets one leading backslash when escaped and double quotes when
    // quoted, any other character is left unchanged, and unescaping undoes escaping.
    for (char16_t c = 0; c < 0x80; ++c) {
        const QString text(QChar{c});
        const bool special = allSpecials.contains(QChar{c});
        EXPECT_EQ(shellSpecialCharacters().contains(c), special) << int(c);
        EXPECT_EQ(shellEscaped(text), special ? u'\\' + text : text) << int(c);
        EXPECT_EQ(shellQuoted(text), special ? u'"' + text + u'"' : text) << int(c);
        EXPECT_EQ(shellUnescaped(shellEscaped(text)), text) << int(c);
    }
}

TEST(ShellString, QuotedWrapsWordsWithSpecialsInDoubleQuotesAndEscapesNothing)
{
    expectConversions(shellQuoted, {
        {u""_s, u""_s},
        {u"abc"_s, u"abc"_s},
        {u"a~b"_s, u"a~b"_s},
        {u"a=b,c%d^e"_s, u"a=b,c%d^e"_s},
        {u"a b"_s, u"\"a b\""_s},
        {u"a\"b"_s, u"\"a\"b\""_s},
        {u"\t"_s, u"\"\t\""_s},
        {u"$HOME\\x"_s, u"\"$HOME\\x\""_s},
    });
}

TEST(ShellString, EscapedPutsOneBackslashBeforeTheFirstSpecialOfEachCharacter)
{
    // Traced: "my file (1)" gets four backslashes, before the two spaces and both parentheses.
    const Conversion cases[] = {
        {u""_s, u""_s},
        {u"a;b"_s, u"a\\;b"_s},
        {u"  "_s, u"\\ \\ "_s},
        {u"~="_s, u"~="_s},
        {u"my file (1)"_s, u"my\\ file\\ \\(1\\)"_s},
        {u"\\"_s, u"\\\\"_s},
        // CR LF is one user-perceived character: one backslash. LF CR is two.
        {u"a\r\nb"_s, u"a\\\r\nb"_s},
        {u"\n\r"_s, u"\\\n\\\r"_s},
        // Combining marks stay with their base, special or not.
        {u"e\u0301 x"_s, u"e\u0301\\ x"_s},
        {u"(\u0301)"_s, u"\\(\u0301\\)"_s},
        // A prepended mark joins the special after it into one character: the backslash goes before the special.
        {u"\u0600("_s, u"\u0600\\("_s},
        {u"\U0001F600 \U0001F600"_s, u"\U0001F600\\ \U0001F600"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(shellEscaped(c.text), c.expected) << c.text.toStdString();
        if (!c.text.contains(u'\\')) {
            EXPECT_EQ(shellUnescaped(c.expected), c.text) << c.text.toStdString();
        }
    }
}

TEST(ShellString, UnescapedDropsOnlyBackslashesBeforeSpecials)
{
    expectConversions(shellUnescaped, {
        {u""_s, u""_s},
        {u"a\\;b"_s, u"a;b"_s},
        {u"my\\ file"_s, u"my file"_s},
        {u"a\\"_s, u"a\\"_s},
        {u"\\\\"_s, u"\\"_s},
        {u"\\a\\~"_s, u"\\a\\~"_s},
        {u"\\\r\n"_s, u"\r\n"_s},
        {u"\\\U0001F600"_s, u"\\\U0001F600"_s},
    });
}

TEST(ShellString, QuotedForDisplayIsReadBackLiterallyByAShell)
{
    // Traced: words of safe characters stay bare; anything else is wrapped in single quotes, and
    // an inner ' becomes '\'' (close, escaped quote, reopen). Empty becomes '' so it stays one
    // argument, and ~ is quoted so the shell does not expand it.
    expectConversions(shellQuotedForDisplay, {
        {u"user@host"_s, u"user@host"_s},
        {u"-L8080:localhost:80"_s, u"-L8080:localhost:80"_s},
        {u"-oServerAliveInterval=30,x%y+z/._"_s, u"-oServerAliveInterval=30,x%y+z/._"_s},
        {u""_s, u"''"_s},
        {u"a b"_s, u"'a b'"_s},
        {u"x$(touch pwned)"_s, u"'x$(touch pwned)'"_s},
        {u"it's"_s, u"'it'\\''s'"_s},
        {u"~/.ssh/id"_s, u"'~/.ssh/id'"_s},
        {u"caf\u00e9"_s, u"'caf\u00e9'"_s},
    });

    // Each of these goes through a real shell and must come back unchanged.
    const QString hostile[] = {
        u""_s, u"x$(echo pwned)"_s, u"`id`"_s, u"a'b\"c\\d"_s, u"'"_s, u"''"_s, u"$HOME"_s, u"*"_s,
        u"~"_s, u"a\nb"_s, u"\\'"_s, u"a;b|c&d"_s, u"{a,b}"_s, u"caf\u00e9 \U0001F600"_s, allSpecials,
    };
    for (const QString &word : hostile)
        EXPECT_EQ(shellReadsBack(shellQuotedForDisplay(word)), word) << word.toStdString();
}

TEST(ShellString, TildeExpansion)
{
    struct Case
    {
        QString home;
        QString path;
        QString expanded;
    };
    // Traced: only a leading "~" alone or "~/" expands; a trailing slash on home is not doubled
    // and home "/" gives "/x", not "//x"; ~bob, ~x and a tilde later in the path stay as they are.
    const Case cases[] = {
        {u"/home/al"_s, u"~"_s, u"/home/al"_s},
        {u"/home/al"_s, u"~/"_s, u"/home/al/"_s},
        {u"/home/al"_s, u"~/.ssh/config"_s, u"/home/al/.ssh/config"_s},
        {u"/home/al/"_s, u"~/x"_s, u"/home/al/x"_s},
        {u"/"_s, u"~/x"_s, u"/x"_s},
        {u"/"_s, u"~"_s, u"/"_s},
        {u"/home/al"_s, u""_s, u""_s},
        {u"/home/al"_s, u"~bob/x"_s, u"~bob/x"_s},
        {u"/home/al"_s, u"~x"_s, u"~x"_s},
        {u"/home/al"_s, u"a~/b"_s, u"a~/b"_s},
        {u"/home/al"_s, u"/etc/~/x"_s, u"/etc/~/x"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tildeExpanded(c.path, c.home), c.expanded) << c.home.toStdString() << " " << c.path.toStdString();
}

TEST(ShellString, TildeAbbreviationIsAlwaysReadBackByExpansion)
{
    struct Case
    {
        QString home;
        QString path;
        QString abbreviated;
    };
    // A prefix counts only at a component boundary: /home/alice is not inside /home/al.
    const Case cases[] = {
        {u"/home/al"_s, u"/home/al"_s, u"~"_s},
        {u"/home/al"_s, u"/home/al/"_s, u"~/"_s},
        {u"/home/al"_s, u"/home/al/key"_s, u"~/key"_s},
        {u"/home/al/"_s, u"/home/al/key"_s, u"~/key"_s},
        // A sibling whose name begins like the home folder's is outside it.
        {u"/home/al"_s, u"/home/alice/key"_s, u"/home/alice/key"_s},
        {u"/home/al"_s, u"/home/a"_s, u"/home/a"_s},
        {u"/home/al"_s, u"/srv/home/al/x"_s, u"/srv/home/al/x"_s},
        {u"/home/al"_s, u"/HOME/al/x"_s, u"/HOME/al/x"_s},
        {u"/home/al"_s, u""_s, u""_s},
        // A home of "/" would turn every absolute path into something no expansion reads back.
        {u"/"_s, u"/etc/x"_s, u"/etc/x"_s},
        {u"/"_s, u"/"_s, u"/"_s},
    };
    for (const auto &c : cases) {
        const QString abbreviated = tildeAbbreviated(c.path, c.home);
        EXPECT_EQ(abbreviated, c.abbreviated) << c.home.toStdString() << " " << c.path.toStdString();
        // Every result, abbreviated or left as it was, must expand back to the original path.
        EXPECT_EQ(tildeExpanded(abbreviated, c.home), c.path) << c.home.toStdString() << " " << c.path.toStdString();
    }
}

TEST(ShellString, TildeFunctionsDefaultToTheRealUsersHome)
{
    // The expected home comes from the password database entry for the real user id.
    const passwd *entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const QString home = userHomeDirectoryURL().toLocalFile();
    EXPECT_EQ(home, QString::fromLocal8Bit(entry->pw_dir));
    EXPECT_EQ(tildeExpanded(u"~/.ssh"_s), home + u"/.ssh");
    EXPECT_EQ(tildeAbbreviated(home), u"~"_s);
}

TEST(ShellString, ContainsSearchesWithoutLocale)
{
    struct Case
    {
        QString text;
        QString other;
        bool caseSensitive;
        bool found;
    };
    // Case-insensitive matching also folds non-ASCII letters (Ä matches ä); an empty search text
    // is never found, even in empty text.
    const Case cases[] = {
        {u"Hello World"_s, u"World"_s, true, true},
        {u"Hello World"_s, u"world"_s, true, false},
        {u"Hello World"_s, u"world"_s, false, true},
        {u"\u00c4rger"_s, u"\u00e4r"_s, false, true},
        {u"abc"_s, u"abcd"_s, false, false},
        {u"abc"_s, u""_s, true, false},
        {u""_s, u""_s, false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(contains(c.text, c.other, c.caseSensitive), c.found)
            << c.text.toStdString() << " / " << c.other.toStdString() << " " << c.caseSensitive;
}

TEST(ShellString, FullRangeCountsUTF16Units)
{
    EXPECT_EQ(fullRange(u""), (TextRange{0, 0}));
    // a is one unit, the emoji a surrogate pair of two, é one: four in all.
    EXPECT_EQ(fullRange(u"a\U0001F600\u00e9"), (TextRange{0, 4}));
}

TEST(CStringArray, OneBufferOfNulTerminatedStringsAndAFinalNull)
{
    // withCStringArray returns what the callback returns; the strings sit back to back in one
    // buffer, "ssh" plus NUL taking 4 bytes and "-p" plus NUL 3.
    const int result = withCStringArray({u"ssh"_s, u"-p"_s, u"22"_s}, [](char **argv) {
        EXPECT_EQ(argv[3], nullptr);
        EXPECT_STREQ(argv[0], "ssh");
        EXPECT_STREQ(argv[1], "-p");
        EXPECT_STREQ(argv[2], "22");
        EXPECT_EQ(argv[1] - argv[0], 4);
        EXPECT_EQ(argv[2] - argv[1], 3);
        // The literal is split before "22" so that "\0" followed by "22" is not read as the octal
        // escape \022.
        EXPECT_EQ(std::memcmp(argv[0], "ssh\0-p\0" "22\0", 10), 0);
        return 7;
    });
    EXPECT_EQ(result, 7);

    // An empty list still gives an array holding just the final null.
    withCStringArray({}, [](char **argv) { EXPECT_EQ(argv[0], nullptr); });
    // Text is converted to UTF-8, and a string with an embedded NUL reads as a C string only up to
    // it, so "a\0b" shows as "a".
    withCStringArray({u"caf\u00e9"_s, u"a\0b"_s}, [](char **argv) {
        EXPECT_STREQ(argv[0], "caf\xc3\xa9");
        EXPECT_STREQ(argv[1], "a");
        EXPECT_EQ(argv[2], nullptr);
    });
}

TEST(CStringArray, ServesAsArgumentAndEnvironmentVectorOfARealProcess)
{
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's writing end and the reading end is closed.
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, output[0]);

    // sh -c takes the next "sh" as $0, then "a b", "café" and "" as $1 to $3; the script prints
    // each of them and then TARN_WORD, each followed by "|".
    const QStringList arguments = {u"sh"_s, u"-c"_s, u"printf '%s|' \"$@\" \"$TARN_WORD\""_s, u"sh"_s,
                                   u"a b"_s, u"caf\u00e9"_s, u""_s};
    pid_t pid = -1;
    const int spawned = withCStringArray(arguments, [&](char **argv) {
        // Nested so that both arrays stay alive for the posix_spawn call; the environment holds
        // only TARN_WORD, whose value keeps its own "=".
        return withCStringArray({u"TARN_WORD=x=y"_s}, [&](char **envp) {
            return posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, envp);
        });
    });
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its writing end, so the read loop ends once the child exits instead of
    // blocking forever.
    close(output[1]);
    ASSERT_EQ(spawned, 0);

    QByteArray read;
    char buffer[256];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        read.append(buffer, n);
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Traced: "a b" stays one argument, the empty argument gives an empty field between two bars,
    // and TARN_WORD reads as x=y.
    EXPECT_EQ(QString::fromUtf8(read), u"a b|caf\u00e9||x=y|"_s);
}
