// The keychain after its session bus has gone away: the calls answer at once, and the process goes on.
#include "Platform/Keychain/Keychain.h"

#include "SessionBus.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tarn::keychain;

namespace {

TEST(BusGoneTest, TheProcessOutlivesItsSessionBus)
{
    tarn::test::SessionBus bus(tarn::test::SessionBus::Services::SecretService);
    ASSERT_TRUE(bus.isRunning()) << qPrintable(bus.errorString());
    const KeychainItem item = identityPassphraseItem(QStringLiteral("/keys/id"));
    ASSERT_TRUE(store(item, Secret::fromString(QStringLiteral("pw"))));
    ASSERT_TRUE(lookup(item).has_value());

    bus.stop();
    QString error;
    ASSERT_TRUE(tarn::test::waitUntil([&] {
        error.clear();
        return !lookup(item, &error) && error == QLatin1String("the session bus connection is closed");
    })) << qPrintable(error);
    EXPECT_FALSE(store(item, Secret::fromString(QStringLiteral("pw"))));
    EXPECT_FALSE(remove(item));

    // GIO announces the closed connection on the main loop, where its default would end the process.
    tarn::test::processEvents();
    tarn::test::processEvents();
    EXPECT_EQ(lookup(item), std::nullopt);
}

} // namespace
