/*
 * Posts the application's tunnel notifications through a notification center on the session bus.
 * `post` first checks authorization and whether the application is frontmost. A shown notification
 * then waits until the server's markup support is known, has its body escaped where markup is
 * read, and is sent. Each posted identifier is remembered with its session uuid, so a click
 * reported by the center is mapped back to that session and announced through `sessionClicked`.
 */
#include "TarnTunnel/session/TarnNotifications.h"

#include "Misc/Bundle.h"

#include <QGuiApplication>
#include <QWindow>

#include <utility>

namespace tarn {

TarnNotifications &TarnNotifications::shared()
{
    // This instance is created once and never deleted.
    static TarnNotifications *instance = new TarnNotifications(QDBusConnection::sessionBus());
    return *instance;
}

TarnNotifications::TarnNotifications(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_center(std::move(bus), Bundle::main().string(QLatin1String(Bundle::nameKey)).value_or(QString()), this)
{
    connect(&m_center, &notifications::NotificationCenter::actionInvoked, this,
            &TarnNotifications::onActionInvoked);
}

void TarnNotifications::setFrontmostTest(FrontmostTest test)
{
    m_frontmostTest = std::move(test);
}

void TarnNotifications::showWhileFrontmost(const QUuid &identifier)
{
    // The identifier is stored in `uuidText` form, so it compares equal to `request.identifier` in
    // `post`.
    m_shownWhileFrontmost.insert(uuidText(identifier));
}

bool TarnNotifications::isFrontmost() const
{
    // A test that has been set decides alone, even when no GUI application exists.
    if (m_frontmostTest)
        return m_frontmostTest();
    if (qGuiApp == nullptr || QGuiApplication::applicationState() != Qt::ApplicationActive)
        return false;
    // Frontmost means a shown window of the application has the focus: a window closed to the tray can leave the
    // state active behind it.
    const QWindow *focus = QGuiApplication::focusWindow();
    return focus != nullptr && focus->isVisible();
}

QString TarnNotifications::uuidText(const QUuid &uuid)
{
    // For example, a uuid printed as lower-case groups without braces is upper-cased here, so
    // identifiers built in `post` match the ones the server reports back on a click.
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

void TarnNotifications::post(const QString &subtitle, const QUuid &identifier, const QUuid &sessionUUID,
                             const QString &title, const std::optional<QString> &body,
                             std::function<void(bool posted)> done)
{
    notifications::NotificationRequest request;
    request.identifier = uuidText(identifier);
    request.summary = title;
    // The notification server has no subtitle: it leads the body.
    request.body = body ? subtitle + u'\n' + *body : subtitle;
    // This is a key/label pair; the default action key makes a click on the notification itself
    // invoke it.
    request.actions = {QLatin1String(notifications::defaultActionKey), QString()};
    request.hints = {{QStringLiteral("x-tarn-category"), QLatin1String(connectionCategoryIdentifier)},
                     {QStringLiteral("desktop-entry"), QLatin1String(desktopEntry)}};
    const QString session = uuidText(sessionUUID);

    // This is decided now, before the asynchronous authorization check.
    const bool evenFrontmost = m_shownWhileFrontmost.contains(request.identifier);
    m_center.checkAuthorization([this, request = std::move(request), session, evenFrontmost,
                                 done = std::move(done)](bool authorized) mutable {
        // For example, when authorized, frontmost and not in `m_shownWhileFrontmost`, nothing is
        // shown and `done(false)` is called.
        const bool show = authorized && (evenFrontmost || !isFrontmost());
        if (show) {
            // The mapping is recorded before the post so that a click can find it; a later post
            // with the same identifier overwrites it.
            m_sessionUUIDs.insert(request.identifier, session);
            whenMarkupKnown([this, request = std::move(request)](bool bodyMarkup) mutable {
                // A server that reads markup would swallow a "<" or "&" of a profile's name.
                if (bodyMarkup)
                    request.body = request.body.toHtmlEscaped();
                m_center.post(request);
            });
        }
        // `done` hears the decision, which may come before the notification is actually sent while
        // markup support is still being fetched.
        if (done)
            done(show);
    });
}

void TarnNotifications::whenMarkupKnown(std::function<void(bool bodyMarkup)> then)
{
    if (m_bodyMarkup) {
        then(*m_bodyMarkup);
        return;
    }
    m_waitingForMarkup.push_back(std::move(then));
    // Only the first waiter starts a capability fetch; the ones after it queue on that fetch.
    if (m_waitingForMarkup.size() > 1)
        return;
    m_center.fetchCapabilities([this](const std::optional<QStringList> &capabilities) {
        if (capabilities)
            m_bodyMarkup = capabilities->contains(QLatin1String("body-markup"));
        // Without an answer the text goes as typed, and the next post asks again.
        const bool bodyMarkup = m_bodyMarkup.value_or(false);
        // The queue is emptied before the callbacks run, so a callback that posts again is served
        // from the cached answer, or starts a new fetch when there was none.
        for (const auto &waiting : std::exchange(m_waitingForMarkup, {}))
            waiting(bodyMarkup);
    });
}

void TarnNotifications::onActionInvoked(const QString &identifier, const QString &actionKey)
{
    // An identifier without a recorded session is tried as a uuid itself; a string that does not
    // parse gives a null uuid and is ignored.
    const QUuid uuid = QUuid::fromString(m_sessionUUIDs.value(identifier, identifier));
    if (uuid.isNull() || actionKey != QLatin1String(notifications::defaultActionKey))
        return;
    Q_EMIT sessionClicked(uuid);
}

} // namespace tarn
