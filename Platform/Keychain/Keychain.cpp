// glib declares a struct member named `signals`, which Qt's keyword macro would rewrite: libsecret comes first.
#include <libsecret/secret.h>

#include "Platform/Keychain/Keychain.h"

#include <memory>

namespace tarn::keychain {

namespace {

constexpr char classAttribute[] = "class";
constexpr char serverAttribute[] = "server";
constexpr char serviceAttribute[] = "service";
constexpr char accountAttribute[] = "account";
constexpr char protocolAttribute[] = "protocol";
constexpr char descriptionAttribute[] = "description";

// Our own schema; libsecret adds its name to every item and every search, so other programs' items never match.
const SecretSchema *schema()
{
    static const SecretSchema instance = [] {
        SecretSchema s{};
        s.name = "io.tarnssh.Secret";
        s.flags = SECRET_SCHEMA_NONE;
        const char *names[] = {classAttribute,    serverAttribute,   serviceAttribute,
                               accountAttribute, protocolAttribute, descriptionAttribute};
        int i = 0;
        for (const char *name : names)
            s.attributes[i++] = {name, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

struct HashTableDeleter
{
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

void insert(GHashTable *table, const char *name, const QString &value)
{
    g_hash_table_insert(table, g_strdup(name), g_strdup(value.toUtf8().constData()));
}

// What finds the item: its class, server or service, account (and protocol); `withDescription` adds what a store
// writes besides.
Attributes attributes(const KeychainItem &item, bool withDescription)
{
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    if (item.itemClass() == KeychainItem::Class::InternetPassword) {
        insert(table.get(), classAttribute, QStringLiteral("internet-password"));
        insert(table.get(), serverAttribute, item.serverOrService());
        insert(table.get(), protocolAttribute, QStringLiteral("ssh"));
    } else {
        insert(table.get(), classAttribute, QStringLiteral("generic-password"));
        insert(table.get(), serviceAttribute, item.serverOrService());
    }
    insert(table.get(), accountAttribute, item.account());
    if (withDescription && !item.description().isEmpty())
        insert(table.get(), descriptionAttribute, item.description());
    return table;
}

void report(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Takes over a GError: its message goes to `error`, the GError is freed.
void report(QString *error, GError *gerror)
{
    if (gerror) {
        report(error, QString::fromUtf8(gerror->message));
        g_error_free(gerror);
    }
}

// libsecret speaks over GIO's shared session-bus connection, which by default ends the whole process when the bus
// goes away. The keychain is optional to us, so the connection is told not to, before libsecret may use it.
class SessionBus
{
public:
    explicit SessionBus(QString *error)
    {
        GError *gerror = nullptr;
        m_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &gerror);
        if (!m_connection) {
            report(error, gerror);
            return;
        }
        g_dbus_connection_set_exit_on_close(m_connection, FALSE);
        if (g_dbus_connection_is_closed(m_connection))
            report(error, QStringLiteral("the session bus connection is closed"));
    }
    ~SessionBus()
    {
        if (m_connection)
            g_object_unref(m_connection);
    }
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    bool isOpen() const { return m_connection && !g_dbus_connection_is_closed(m_connection); }
    GDBusConnection *connection() const { return m_connection; }

private:
    GDBusConnection *m_connection = nullptr;
};

} // namespace

bool isAvailable(QString *error)
{
    const SessionBus bus(error);
    if (!bus.isOpen())
        return false;
    constexpr char secretsName[] = "org.freedesktop.secrets";
    // The bus's own answers: they never wait on the service itself, which may be busy asking to unlock.
    const auto ask = [&](const char *method, GVariant *arguments, const GVariantType *type) -> GVariant * {
        GError *gerror = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(bus.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, arguments, type,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &gerror);
        report(error, gerror);
        return reply;
    };
    bool found = false;
    if (GVariant *reply = ask("NameHasOwner", g_variant_new("(s)", secretsName), G_VARIANT_TYPE("(b)"))) {
        g_variant_get(reply, "(b)", &found);
        g_variant_unref(reply);
    }
    if (found)
        return true;
    if (GVariant *reply = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
        GVariantIter *names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar *name = nullptr;
        while (!found && g_variant_iter_loop(names, "&s", &name))
            found = g_strcmp0(name, secretsName) == 0;
        g_variant_iter_free(names);
        g_variant_unref(reply);
    }
    if (!found)
        report(error, QStringLiteral("no Secret Service on the session bus"));
    return found;
}

std::optional<Secret> lookup(const KeychainItem &item, QString *error)
{
    const SessionBus bus(error);
    if (!bus.isOpen())
        return std::nullopt;
    GError *gerror = nullptr;
    gchar *value = secret_password_lookupv_nonpageable_sync(schema(), attributes(item, false).get(), nullptr, &gerror);
    if (!value) {
        report(error, gerror);
        return std::nullopt;
    }
    Secret secret = Secret::fromUtf8(QByteArrayView(value));
    secret_password_free(value);
    return secret;
}

bool store(const KeychainItem &item, const Secret &value, QString *error)
{
    const QByteArrayView bytes = value.utf8();
    if (bytes.contains('\0') || !g_utf8_validate(bytes.data(), bytes.size(), nullptr)) {
        report(error, QStringLiteral("the value is not text"));
        return false;
    }
    const SessionBus bus(error);
    if (!bus.isOpen())
        return false;
    GError *gerror = nullptr;
    // An item with the same attributes is replaced, which makes this the update of an existing item.
    const bool stored = secret_password_storev_sync(schema(), attributes(item, true).get(), SECRET_COLLECTION_DEFAULT,
                                                    item.label().toUtf8().constData(), value.constData(), nullptr,
                                                    &gerror);
    report(error, gerror);
    return stored;
}

bool remove(const KeychainItem &item, QString *error)
{
    const SessionBus bus(error);
    if (!bus.isOpen())
        return false;
    GError *gerror = nullptr;
    // False without an error only says that no item matched.
    secret_password_clearv_sync(schema(), attributes(item, false).get(), nullptr, &gerror);
    if (gerror) {
        report(error, gerror);
        return false;
    }
    return true;
}

} // namespace tarn::keychain
