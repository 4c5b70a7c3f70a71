// The keychain on a session bus without a Secret Service, and after that bus has gone away: nothing is found,
// nothing is stored anywhere else, and the process goes on.
#include "Platform/Keychain/Keychain.h"

#include "SessionBus.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarn::keychain;

namespace {

class NoServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString()); }

    // Each case holds the program's only bus: libsecret stays with the first session bus the process uses.
    tarn::test::SessionBus bus;
};

TEST_F(NoServiceTest, NothingIsFoundOrStoredAndNoFileIsWritten)
{
    // Any fallback to files would write below the data folder or home.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));

    const KeychainItem item = sshPasswordItem(QStringLiteral("h.example"), std::nullopt, QStringLiteral("bob"));
    QString error;
    EXPECT_FALSE(store(item, Secret::fromString(QStringLiteral("pw")), &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_EQ(lookup(item, &error), std::nullopt);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(remove(item));

    qputenv("HOME", oldHome);
    qputenv("XDG_DATA_HOME", oldData);
    EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(NoServiceTest, ABusThatGoesAwayDoesNotEndTheProcess)
{
    const KeychainItem item = identityPassphraseItem(QStringLiteral("/keys/id"));
    EXPECT_EQ(lookup(item), std::nullopt); // connects to the bus
    bus.stop();

    // The calls answer at once, and the process and its event loop go on.
    EXPECT_EQ(lookup(item), std::nullopt);
    EXPECT_FALSE(store(item, Secret::fromString(QStringLiteral("pw"))));
    EXPECT_FALSE(remove(item));
    tarn::test::processEvents();
    EXPECT_EQ(lookup(item), std::nullopt);
}

} // namespace
