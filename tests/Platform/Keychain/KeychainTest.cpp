// The keychain against a real Secret Service: gnome-keyring, unlocked, on a private session bus. What the keychain
// wrote is read back both through it and straight from the service, as any other client would see it.
#include "Platform/Keychain/Keychain.h"

#include "SessionBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>

#include <gtest/gtest.h>

#include <memory>

using namespace tarn::keychain;
using StringMap = QMap<QString, QString>;

namespace {

// One item as the Secret Service itself reports it, filled by SecretServiceView::read, so the
// tests can check what the keychain wrote without going through the keychain.
struct StoredItem
{
    QString label;
    StringMap attributes;
    // The raw secret bytes from GetSecret; the tests compare them with the UTF-8 of the stored
    // text.
    QByteArray value;
};

// The items of the Secret Service, read over D-Bus with a plain (unencrypted) session.
class SecretServiceView
{
    // The interface for OpenSession and SearchItems on the service object; the bus name given to
    // createMethodCall is org.freedesktop.secrets, which is a different string.
    const QString service = QStringLiteral("org.freedesktop.Secret.Service");

public:
    // Opens a "plain" session with an empty string as its input, so GetSecret later returns
    // unencrypted bytes. The session path is the second reply argument; if the reply does not
    // carry two arguments, m_session stays a default path.
    explicit SecretServiceView(QDBusConnection bus)
        : m_bus(std::move(bus))
    {
        // Registering the map type lets QVariant::fromValue(attributes) be sent as a
        // string-to-string dictionary and lets qdbus_cast read the Attributes property back.
        qDBusRegisterMetaType<StringMap>();
        const QDBusMessage reply = call(QStringLiteral("/org/freedesktop/secrets"), service, QStringLiteral("OpenSession"),
                                        {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        if (reply.arguments().size() == 2)
            m_session = qvariant_cast<QDBusObjectPath>(reply.arguments().at(1));
    }

    // Finds items by exact attribute match and reads each one. Only the first returned list of
    // paths (the unlocked items) is read, which is enough because the suite's keyring is unlocked.
    QList<StoredItem> search(const StringMap &attributes) const
    {
        const QDBusMessage reply = call(QStringLiteral("/org/freedesktop/secrets"), service,
                                        QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
        QList<StoredItem> items;
        // An error reply gives an empty list, so a test expecting one item fails on the count
        // rather than on at(0).
        if (reply.type() != QDBusMessage::ReplyMessage)
            return items;
        const auto paths = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
        for (const QDBusObjectPath &path : paths)
            items.append(read(path.path()));
        return items;
    }

private:
    // Makes a blocking call on the given connection; the reply may be an error message, so callers
    // check its arguments before using them.
    QDBusMessage call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments) const
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
        message.setArguments(arguments);
        return m_bus.call(message);
    }

    // Reads an Item property through org.freedesktop.DBus.Properties.Get, whose reply wraps the
    // value in a variant that must be unwrapped; a reply with no arguments gives an invalid
    // QVariant.
    QVariant property(const QString &path, const QString &name) const
    {
        const QDBusMessage reply =
            call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.freedesktop.Secret.Item"), name});
        return reply.arguments().isEmpty() ? QVariant()
                                           : qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant();
    }

    // Reads label, attributes and secret of one item path. The secret is a structure of session,
    // parameters, value and content type, and only the value is kept.
    StoredItem read(const QString &path) const
    {
        StoredItem item;
        item.label = property(path, QStringLiteral("Label")).toString();
        item.attributes = qdbus_cast<StringMap>(property(path, QStringLiteral("Attributes")));
        const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.Secret.Item"),
                                        QStringLiteral("GetSecret"), {QVariant::fromValue(m_session)});
        if (!reply.arguments().isEmpty()) {
            const auto secret = qvariant_cast<QDBusArgument>(reply.arguments().at(0));
            QDBusObjectPath session;
            QByteArray parameters;
            QString contentType;
            // The secret arrives as a D-Bus structure, so it must be opened and closed around the
            // streaming or the fields do not extract.
            secret.beginStructure();
            secret >> session >> parameters >> item.value >> contentType;
            secret.endStructure();
        }
        return item;
    }

    QDBusConnection m_bus;
    QDBusObjectPath m_session;
};

// Turns a lookup into plain text so results compare directly with QString literals; both "not
// found" and an error give nullopt.
std::optional<QString> lookupText(const KeychainItem &item)
{
    const std::optional<Secret> secret = lookup(item);
    if (!secret)
        return std::nullopt;
    return secret->toString();
}

StringMap findAttributes(const KeychainItem &item)
{
    StringMap attributes{{QStringLiteral("account"), item.account()}};
    if (item.itemClass() == KeychainItem::Class::InternetPassword)
        attributes.insert(QStringLiteral("server"), item.serverOrService());
    else
        attributes.insert(QStringLiteral("service"), item.serverOrService());
    return attributes;
}

// One keyring for the whole program: libsecret stays with the first session bus the process uses, so the cases
// keep apart by using hosts and accounts of their own.
class KeychainTest : public ::testing::Test
{
protected:
    // The bus and its Secret Service are started once for the whole suite and deleted in
    // TearDownTestSuite.
    static void SetUpTestSuite() { bus = new tarn::test::SessionBus(tarn::test::SessionBus::Services::SecretService); }
    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
    }
    // Each case stops at once with the bus's own error text if the private bus or service failed
    // to start.
    void SetUp() override { ASSERT_TRUE(bus->isRunning()) << qPrintable(bus->errorString()); }

    // Opens a new plain session on every call, so each check reads the service's current state.
    QList<StoredItem> stored(const KeychainItem &item) const
    {
        return SecretServiceView(bus->connection()).search(findAttributes(item));
    }

    static tarn::test::SessionBus *bus;
};

tarn::test::SessionBus *KeychainTest::bus = nullptr;

TEST(KeychainItemTest, DescribesTheThreeKindsOfItem)
{
    struct Case
    {
        KeychainItem item;
        KeychainItem::Class itemClass;
        const char *serverOrService;
        const char *account;
        const char *label;
        const char *description;
    };
    const Case cases[] = {
        {sshPasswordItem(QStringLiteral("h.example"), 2222, QStringLiteral("bob")),
         KeychainItem::Class::InternetPassword, "ssh://h.example:2222", "bob", "h.example:2222 (bob)", "SSH password"},
        {sshPasswordItem(QStringLiteral("h.example"), std::nullopt, QStringLiteral("bob@corp")),
         KeychainItem::Class::InternetPassword, "ssh://h.example:22", "bob@corp", "h.example:22 (bob@corp)",
         "SSH password"},
        {identityPassphraseItem(QStringLiteral("/home/bob/.ssh/id ed25519")), KeychainItem::Class::GenericPassword,
         "io.tarnssh.identity.passphrase", "/home/bob/.ssh/id ed25519", "TarnSSH: /home/bob/.ssh/id ed25519",
         "SSH identity passhrase"},
        {interactiveAnswersItem(QStringLiteral("h.example"), std::nullopt, QStringLiteral("bob")),
         KeychainItem::Class::InternetPassword, "ssh://h.example:22", "[bob](io.tarnssh.interactive)",
         "h.example:22 [bob](io.tarnssh.interactive)", "SSH interactive information"},
    };
    for (const Case &c : cases) {
        // Tags any failure with the row's label so it is clear which case broke.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.item.itemClass(), c.itemClass);
        EXPECT_EQ(c.item.serverOrService(), QString::fromUtf8(c.serverOrService));
        EXPECT_EQ(c.item.account(), QString::fromUtf8(c.account));
        EXPECT_EQ(c.item.label(), QString::fromUtf8(c.label));
        EXPECT_EQ(c.item.description(), QString::fromUtf8(c.description));
    }
}

TEST_F(KeychainTest, StoreAddsTheItemThenUpdatesIt)
{
    EXPECT_TRUE(isAvailable());
    const KeychainItem item = sshPasswordItem(QStringLiteral("store.example"), 2200, QStringLiteral("alice"));
    // store.example is used only here, so in the shared keyring nothing exists before the first
    // store.
    EXPECT_EQ(lookupText(item), std::nullopt);

    QString error;
    ASSERT_TRUE(store(item, Secret::fromString(QStringLiteral("first")), &error)) << qPrintable(error);
    EXPECT_EQ(lookupText(item), QStringLiteral("first"));

    // A second store on the same item must replace the value; stored() below confirms there is
    // still one item holding "second".
    ASSERT_TRUE(store(item, Secret::fromString(QStringLiteral("second")), &error)) << qPrintable(error);
    EXPECT_EQ(lookupText(item), QStringLiteral("second"));

    // One item, as the service itself shows it.
    const QList<StoredItem> items = stored(item);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].label, QStringLiteral("store.example:2200 (alice)"));
    EXPECT_EQ(items[0].value, QByteArray("second"));
    // The full attribute set is compared, so any extra or missing attribute fails the test.
    const StringMap expected{{QStringLiteral("xdg:schema"), QStringLiteral("io.tarnssh.Secret")},
                             {QStringLiteral("class"), QStringLiteral("internet-password")},
                             {QStringLiteral("server"), QStringLiteral("ssh://store.example:2200")},
                             {QStringLiteral("protocol"), QStringLiteral("ssh")},
                             {QStringLiteral("account"), QStringLiteral("alice")},
                             {QStringLiteral("description"), QStringLiteral("SSH password")}};
    EXPECT_EQ(items[0].attributes, expected);
}

TEST_F(KeychainTest, ItemsOfOtherServersPortsAccountsAndClassesAreKeptApart)
{
    const QString host = QStringLiteral("apart.example");
    const QString user = QStringLiteral("carol");
    // The items differ from the first in just one of host, port, account or class. A missing port
    // means 22, so the look-alike generic item's service string equals the first item's server
    // string.
    const KeychainItem items[] = {
        sshPasswordItem(host, std::nullopt, user),
        sshPasswordItem(host, 2222, user),
        sshPasswordItem(QStringLiteral("other.example"), std::nullopt, user),
        sshPasswordItem(host, std::nullopt, QStringLiteral("dave")),
        interactiveAnswersItem(host, std::nullopt, user),
        // A generic item whose service and account read like the first item's server and account.
        KeychainItem::genericPassword(QStringLiteral("ssh://apart.example:22"), user, QStringLiteral("look-alike")),
        identityPassphraseItem(user),
    };
    for (const KeychainItem &item : items) {
        // Each value is the item's own label, so a lookup that hit a neighbour would return the
        // wrong text.
        ASSERT_TRUE(store(item, Secret::fromString(item.label())));
    }
    for (const KeychainItem &item : items) {
        SCOPED_TRACE(qPrintable(item.label()));
        EXPECT_EQ(lookupText(item), item.label());
        // Exactly one match per query shows that no two of these items were merged into one.
        EXPECT_EQ(stored(item).size(), 1);
    }
}

TEST_F(KeychainTest, RemoveDeletesOnlyThatItem)
{
    const KeychainItem password = sshPasswordItem(QStringLiteral("remove.example"), std::nullopt, QStringLiteral("erin"));
    const KeychainItem answers = interactiveAnswersItem(QStringLiteral("remove.example"), std::nullopt,
                                                        QStringLiteral("erin"));
    ASSERT_TRUE(store(password, Secret::fromString(QStringLiteral("pw"))));
    // Same host and user as the password but a different kind of item, so it must survive the
    // removal below.
    ASSERT_TRUE(store(answers, Secret::fromString(QStringLiteral(R"({"Code:":"1234"})"))));

    QString error;
    EXPECT_TRUE(remove(password, &error)) << qPrintable(error);
    EXPECT_EQ(lookupText(password), std::nullopt);
    // Checks the service itself, not just the keychain's view, to show the item was really
    // deleted.
    EXPECT_TRUE(stored(password).isEmpty());
    EXPECT_EQ(lookupText(answers), QStringLiteral(R"({"Code:":"1234"})"));

    // Nothing left to delete is not a failure.
    EXPECT_TRUE(remove(password, &error)) << qPrintable(error);
}

TEST_F(KeychainTest, ValuesComeBackAsTheSameText)
{
    // Covers an empty value, surrounding blanks, non-ASCII including a character outside the BMP,
    // JSON with escaped quotes, and a 4096-character value. All are stored on one item, so each
    // store overwrites the last.
    const QString values[] = {
        QString(),
        QStringLiteral(" leading and trailing blanks "),
        QStringLiteral("p\u00e4ssw\u00f6rd \u2713 \U0001F511"),
        QStringLiteral(R"({"Verification code: ":"123456","Password: ":"s3cr\"et"})"),
        QString(4096, QLatin1Char('x')),
    };
    const KeychainItem item = identityPassphraseItem(QStringLiteral("/keys/values"));
    for (const QString &value : values) {
        SCOPED_TRACE(qPrintable(value.left(40)));
        ASSERT_TRUE(store(item, Secret::fromString(value)));
        const std::optional<Secret> found = lookup(item);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->toString(), value);
        const QList<StoredItem> items = stored(item);
        ASSERT_EQ(items.size(), 1);
        // The service holds the UTF-8 encoding of the text, which is what other clients would
        // read.
        EXPECT_EQ(items[0].value, value.toUtf8());
    }
}

TEST_F(KeychainTest, ValuesThatAreNotTextAreRefusedAndLeaveTheItemAsItWas)
{
    const KeychainItem item = identityPassphraseItem(QStringLiteral("/keys/not-text"));
    ASSERT_TRUE(store(item, Secret::fromString(QStringLiteral("kept"))));

    // The first value has an embedded NUL, and its explicit length of 12 keeps the bytes after it;
    // the second is not valid UTF-8.
    const QByteArray notText[] = {QByteArray("before\0after", 12), QByteArray("\xff\xfe broken", 9)};
    for (const QByteArray &bytes : notText) {
        QString error;
        EXPECT_FALSE(store(item, Secret::fromUtf8(bytes), &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // Both refused stores must leave the earlier value untouched.
    EXPECT_EQ(lookupText(item), QStringLiteral("kept"));
}

TEST(SecretTest, MovesLeaveNothingBehindAndWipeEmpties)
{
    Secret first = Secret::fromString(QStringLiteral("hunter2"));
    Secret second = std::move(first);
    // A moved-from secret must hold nothing, so the bytes live only in the secret they were moved
    // to.
    EXPECT_TRUE(first.isEmpty()); // NOLINT(bugprone-use-after-move): a moved-from secret holds nothing
    EXPECT_EQ(second.utf8(), QByteArrayView("hunter2"));
    // The data is NUL-terminated right after its bytes; for "hunter2" the byte at index 7 is '\0'.
    EXPECT_EQ(second.constData()[second.utf8().size()], '\0');

    QString text = second.toString();
    // wipe clears the QString copy made by toString, leaving it empty.
    wipe(text);
    EXPECT_TRUE(text.isEmpty());
}

} // namespace
