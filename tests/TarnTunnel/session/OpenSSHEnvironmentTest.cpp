// The environment of an ssh run: built whole, never inherited.
#include "TarnTunnel/session/OpenSSHEnvironment.h"

#include "Misc/FileSystem.h"

#include <gtest/gtest.h>

using namespace tarn;

namespace {

// The helper path every call receives as the first setting, and the value every expected
// environment holds under SSH_ASKPASS.
const QString askpass = QStringLiteral("/opt/tarn/tarn-askpass");

// Builds the three variables each expected environment holds whatever the row, then adds the row's
// own variables to them, so a row lists only what it brings.
xpc::Environment always(const xpc::Environment &more = {})
{
    xpc::Environment environment{{QStringLiteral("SSH_ASKPASS"), askpass},
                                 {QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force")},
                                 {QStringLiteral("OBJC_DISABLE_INITIALIZE_FORK_SAFETY"), QStringLiteral("YES")}};
    environment.insert(more);
    return environment;
}

// Each row gives the terminal type, the custom agent path, the system agent path and the whole
// environment expected, with the locale flag off throughout.
TEST(OpenSSHEnvironmentTest, Table)
{
    const QString home = userHomeDirectoryURL().toLocalFile();
    struct Row
    {
        const char *what;
        std::optional<QString> termInfo;
        QString custom;
        QString system;
        xpc::Environment expected;
    };
    const Row rows[] = {
        {"a tunnel without agent", std::nullopt, {}, {}, always()},
        {"the desktop's agent", std::nullopt, {}, QStringLiteral("/run/user/1000/keyring/ssh"),
         always({{QStringLiteral("SSH_AUTH_SOCK"), QStringLiteral("/run/user/1000/keyring/ssh")}})},
        {"the custom agent wins, tilde expanded", std::nullopt, QStringLiteral("~/.agent.sock"),
         QStringLiteral("/run/user/1000/keyring/ssh"),
         always({{QStringLiteral("SSH_AUTH_SOCK"), home + QStringLiteral("/.agent.sock")}})},
        {"a terminal type", QStringLiteral("xterm-256color"), {}, {},
         always({{QStringLiteral("TERM"), QStringLiteral("xterm-256color")}})},
    };
    // Whatever this process has in its environment stays out.
    qputenv("TARN_SECRET_OF_THE_APP", "1");
    // The comparison is of the whole environment, so any variable from this process, such as the
    // one set just above, would make every row fail.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(openSSHEnvironment(false, row.termInfo, {askpass, row.custom, row.system, QStringLiteral("C")}),
                  row.expected);
    }
    // Unset here so that no later test in this process sees it.
    qunsetenv("TARN_SECRET_OF_THE_APP");
}

TEST(OpenSSHEnvironmentTest, LocaleVariablesOnlyWhenAsked)
{
    // The fourth setting is "C" here too, yet the locale variable expected below must end in
    // UTF-8.
    const xpc::Environment withLocale =
        openSSHEnvironment(true, std::nullopt, {askpass, {}, {}, QStringLiteral("C")});
    xpc::Environment locale = withLocale;
    // Removing the base keys leaves only what the locale flag added.
    for (const QString &key : always().keys())
        locale.remove(key);
    // Exactly one remaining variable is required, and the assertion also makes first() below safe,
    // since first() needs a non-empty map.
    ASSERT_EQ(locale.size(), 1);
    EXPECT_TRUE(locale.contains(QStringLiteral("LANG")) || locale.contains(QStringLiteral("LC_CTYPE")));
    EXPECT_TRUE(locale.first().endsWith(QLatin1String("UTF-8"))) << qPrintable(locale.first());
}

} // namespace
