// The keychain without any session bus: the calls fail at once and report why.
#include "Platform/Keychain/Keychain.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarn::keychain;

namespace {

TEST(NoBusTest, NothingIsFoundOrStored)
{
    // A bus address that names no socket (an unset one could start a bus of its own under X11).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath(QStringLiteral("no-bus"))));

    const KeychainItem item = interactiveAnswersItem(QStringLiteral("h.example"), 2222, QStringLiteral("bob"));
    QString error;
    EXPECT_EQ(lookup(item, &error), std::nullopt);
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(store(item, Secret::fromString(QStringLiteral("{}")), &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(remove(item, &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(isAvailable(&error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
