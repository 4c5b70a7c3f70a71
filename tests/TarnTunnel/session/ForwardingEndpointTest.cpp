// The endpoint text of a forwarding argument.
#include "TarnTunnel/session/ForwardingEndpoint.h"

#include "Misc/FileSystem.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

TEST(ForwardingEndpointTest, Table)
{
    // The expected text for the "~/" row is built from this home directory, so the row holds
    // wherever the tests run.
    const QString home = userHomeDirectoryURL().toLocalFile();
    struct Row
    {
        std::optional<QString> address;
        qint32 port;
        QString expected;
    };
    // An absent or empty address gives the bare port. A bare IPv6 address gets brackets, and a
    // bracketed one keeps its own. "[fe80::1" is not treated as bracketed, so it is wrapped again.
    // A path starting with "/" drops the port, even 0. "~/" expands to the home directory, and a
    // negative port is printed as is.
    const Row rows[] = {
        {std::nullopt, 8080, QStringLiteral("8080")},
        {QString(), 22, QStringLiteral("22")},
        {QStringLiteral("localhost"), 8080, QStringLiteral("localhost:8080")},
        {QStringLiteral("::1"), 8080, QStringLiteral("[::1]:8080")},
        {QStringLiteral("[::1]"), 8080, QStringLiteral("[::1]:8080")},
        {QStringLiteral("[fe80::1"), 1, QStringLiteral("[[fe80::1]:1")},
        {QStringLiteral("/tmp/agent.sock"), 8080, QStringLiteral("/tmp/agent.sock")},
        {QStringLiteral("/tmp/agent.sock"), 0, QStringLiteral("/tmp/agent.sock")},
        {QStringLiteral("~/s.sock"), 9, QDir(home).filePath(QStringLiteral("s.sock"))},
        {QStringLiteral("*"), 1080, QStringLiteral("*:1080")},
        {QStringLiteral("h"), -1, QStringLiteral("h:-1")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.address.value_or(QStringLiteral("<none>"))));
        EXPECT_EQ(forwardingEndpoint(row.address, row.port), row.expected);
    }
}

} // namespace
