// The keychain on a session bus without a Secret Service: nothing is found, and nothing is stored anywhere else.
#include "Platform/Keychain/Keychain.h"

#include "SessionBus.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarn::keychain;

namespace {

class NoServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString()); }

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
    error.clear();
    EXPECT_FALSE(isAvailable(&error)) << "nothing owns the name, nor would the bus start it";
    EXPECT_FALSE(error.isEmpty());

    qputenv("HOME", oldHome);
    qputenv("XDG_DATA_HOME", oldData);
    EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

} // namespace
