/*
 * Builds and tears down the gallery's fixture. setUp starts a private session bus with a secret
 * service, then an sshd, then the helper process, and stops at the first one that fails with its
 * reason in m_error. It then fills the shared view context and connects the live profile.
 * fillStore inserts the tags, the fixture profiles with their forwardings, and one live profile
 * that reaches the local sshd through a copied test key and a reserved SOCKS port, then saves
 * once. The destructor ends every session before it stops the services in reverse order.
 */
#include "GalleryData.h"

#include "CoreDataExt/ContextHelpers.h"
#include "TarnTunnel/model/AppGroupContainer.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/SessionContainer.h"
#include "TarnTunnel/session/TunnelSession.h"
#include "TestSupport.h"

#include <QTextDocument>

namespace tarn::gallery {

namespace {

using Key = test::SshServer::ClientKey;

// One forwarding of the fixture; fillStore ignores the target fields of dynamic rows, and the Home
// NAS row binds a socket path with port 0.
struct ForwardingRow
{
    ForwardingType type;
    QString bindAddress;
    qint32 bindPort;
    QString targetAddress;
    qint32 targetPort;
    bool enabled = true;
    QString note;
};

// One fixture profile; pinned rows get no priority, and every name in tags must be one that
// fillStore creates (work, staging or home).
struct ProfileRow
{
    QString name;
    QString address;
    qint32 port;
    QString user;
    QStringList tags;
    bool pinned;
    QString note;
    std::vector<ForwardingRow> forwardings;
};

// Nine tunnels as someone's working set: a build box, databases, an IPv6 lab router, home services, a bastion.
const std::vector<ProfileRow> &profileRows()
{
    // A function-local static, built on the first call and shared by both uses in fillStore.
    static const std::vector<ProfileRow> rows{
        {u"Build server"_qs, u"build01.corp.example.com"_qs, 22, u"ana"_qs, {u"work"_qs}, true,
         u"CI artefacts and the internal package mirror."_qs,
         {{ForwardingType::local, u"127.0.0.1"_qs, 8080, u"localhost"_qs, 80, true, u"Artefact browser"_qs},
          {ForwardingType::local, u"127.0.0.1"_qs, 3142, u"apt-cache.corp.example.com"_qs, 3142, true, {}}}},
        {u"Staging database"_qs, u"db.staging.example.com"_qs, 2222, u"deploy"_qs, {u"staging"_qs, u"work"_qs}, false,
         u"Read replica; ask #db-ops before writing."_qs,
         {{ForwardingType::local, u"127.0.0.1"_qs, 5433, u"pg-replica.internal"_qs, 5432, true, u"PostgreSQL"_qs}}},
        {u"Lab router"_qs, u"fd00::12"_qs, 22, u"admin"_qs, {u"home"_qs}, false, u"IPv6-only lab segment."_qs,
         {{ForwardingType::dynamic, u"127.0.0.1"_qs, 1080, {}, 0, true, u"SOCKS for the lab"_qs}}},
        {u"Home NAS"_qs, u"nas.home.arpa"_qs, 22, u"ana"_qs, {u"home"_qs}, false, {},
         {{ForwardingType::local, u"~/.cache/tarn/nas-web.sock"_qs, 0, u"localhost"_qs, 5000, true, u"DSM web UI"_qs},
          {ForwardingType::remote, u"0.0.0.0"_qs, 8443, u"localhost"_qs, 443, true, {}}}},
        {u"Grafana"_qs, u"metrics.example.org"_qs, 22, u"ana"_qs, {u"work"_qs}, true, {},
         {{ForwardingType::local, u"127.0.0.1"_qs, 3000, u"grafana.internal"_qs, 3000, false, u"Off until the upgrade"_qs}}},
        {u"Mail relay"_qs, u"mx2.example.org"_qs, 22, u"postmaster"_qs, {}, false, {},
         {{ForwardingType::remote, u"127.0.0.1"_qs, 2525, u"localhost"_qs, 25, true, {}}}},
        {u"Bastion"_qs, u"bastion.example.net"_qs, 22, u"ana"_qs, {}, false, u"Jump host for everything in prod."_qs, {}},
        {u"Kubernetes API"_qs, u"k8s-api.staging.example.com"_qs, 22, u"ana"_qs, {u"staging"_qs}, false, {},
         {{ForwardingType::local, u"127.0.0.1"_qs, 6443, u"10.43.0.1"_qs, 443, true, {}}}},
    };
    return rows;
}

// Every insert, lookup and save in this file goes through the shared stack's view context, so the
// gallery states see the same objects.
ostore::Context &view()
{
    return ProfileStack::shared().viewContext();
}

} // namespace

GalleryData::GalleryData() = default;

GalleryData::~GalleryData()
{
    // Sessions are ended while the helper still runs.
    disconnectAll();
    // Reset in reverse order of setUp: the helper, then sshd, then the bus that carries the
    // keyring.
    m_helper.reset();
    m_server.reset();
    m_bus.reset();
}

bool GalleryData::setUp()
{
    // Services that come after a failed step stay null, and the destructor's resets allow that.
    m_bus = std::make_unique<test::SessionBus>(test::SessionBus::Services::SecretService);
    if (!m_bus->isRunning()) {
        m_error = u"no keyring: "_qs + m_bus->errorString();
        return false;
    }
    m_server = std::make_unique<test::SshServer>();
    if (!m_server->start()) {
        m_error = u"no sshd: "_qs + m_server->error();
        return false;
    }
    m_helper = std::make_unique<test::HelperProcess>();
    if (!m_helper->start()) {
        m_error = u"no helper: "_qs + m_helper->error();
        return false;
    }
    // ssh keeps away from ~/.ssh: the server's own client config, as the end-to-end tests do.
    TarnPreferences::shared().setCustomConfigFilePath(m_server->clientConfigPath());
    // fillStore must come first, because connectLiveProfile finds the live profile by name in the
    // saved store.
    return fillStore() && connectLiveProfile();
}

bool GalleryData::fillStore()
{
    std::map<QString, Tag *> tags;
    for (const QString &name : {u"work"_qs, u"staging"_qs, u"home"_qs}) {
        auto *tag = view().insert<Tag>();
        tag->setName(name);
        tags[name] = tag;
    }
    // With 8 rows this starts at 9. The unpinned rows take 9, 8, 7, 6, 5 and 4 in fixture order,
    // and the live profile gets the 3 that is left.
    qint16 priority = qint16(profileRows().size() + 1);
    for (const ProfileRow &row : profileRows()) {
        auto *profile = view().insert<Profile>();
        profile->setName(row.name);
        profile->setAddress(row.address);
        profile->setPort(row.port);
        profile->setUser(row.user);
        profile->setNote(row.note);
        // Pinning is the top priority; the others keep the fixture's order below it.
        if (row.pinned)
            profile->setPinned(true);
        else
            profile->setPriority(priority--);
        for (const QString &tag : row.tags)
            profile->addTagsObject(tags[tag]);
        qint16 position = 0;
        for (const ForwardingRow &f : row.forwardings) {
            auto *forwarding = view().insert<Forwarding>();
            forwarding->setType(f.type);
            forwarding->setBindAddress(f.bindAddress);
            forwarding->setBindPort(f.bindPort);
            // Dynamic (SOCKS) forwardings leave the target unset, so the Lab router's empty
            // address and port 0 are never written.
            if (f.type != ForwardingType::dynamic) {
                forwarding->setTargetAddress(f.targetAddress);
                forwarding->setTargetPort(f.targetPort);
            }
            forwarding->setEnabled(f.enabled);
            forwarding->setNote(f.note);
            // Positions count from 0 within each profile, which keeps the fixture's order of
            // forwardings.
            forwarding->setPriority(position++);
            forwarding->setProfile(profile);
        }
        // The jump host is the profile that new ones start from.
        if (row.name == u"Bastion"_qs)
            profile->setIsDefaultProfile(true);
    }

    // The live one: this machine's sshd with the plain test key, copied into the identity folder as the
    // application copies a chosen key, and a SOCKS forwarding on a port held for it.
    QString error;
    const auto copies = AppGroupContainer::shared().importIdentityFiles(AppGroupContainer::IdentityKind::privateKey,
                                                                        {m_server->clientKeyPath(Key::Plain)}, &error);
    // The import was given one key path, so exactly one copy is expected; any other count fails
    // setUp with the import's error.
    if (copies.size() != 1) {
        m_error = u"the test key was not copied: "_qs + error;
        return false;
    }
    // Reserves a port for the SOCKS bind and holds it for the object's lifetime.
    m_socksPort.emplace();
    auto *live = view().insert<Profile>();
    live->setName(liveProfileName());
    live->setAddress(m_server->host());
    live->setPort(m_server->port());
    live->setUser(m_server->userName());
    // The profile names the key by the copied file's name from the import result, not by the
    // server's key path.
    live->setPrivateKeyName(copies.first().value(QLatin1String(AppGroupContainer::nameKey)).toString());
    live->setNote(u"sshd on this machine, for trying things out."_qs);
    live->setPriority(priority);
    live->setRetryAttempts(2);
    live->addTagsObject(tags[u"work"_qs]);
    auto *socks = view().insert<Forwarding>();
    socks->setType(ForwardingType::dynamic);
    socks->setBindAddress(m_server->host());
    socks->setBindPort(m_socksPort->port());
    socks->setNote(u"SOCKS proxy"_qs);
    socks->setProfile(live);
    try {
        // A single save covers everything inserted above; a thrown error becomes the failure
        // reason.
        view().save();
    } catch (const std::exception &failure) {
        m_error = u"the store was not saved: "_qs + QString::fromUtf8(failure.what());
        return false;
    }
    return true;
}

bool GalleryData::connectLiveProfile()
{
    Profile *live = profile(liveProfileName());
    // A missing profile and a profile without a session fail the same way.
    std::shared_ptr<TunnelSession> session = live ? sessionOf(*live) : nullptr;
    if (!session) {
        m_error = u"the live profile has no session"_qs;
        return false;
    }
    session->connect();
    // Polls lastState for up to 60 seconds; on timeout the session's connection log goes into
    // m_error.
    if (!test::waitUntil([&] { return session->lastState() == SessionState::connected; }, std::chrono::seconds(60))) {
        m_error = u"the live profile did not connect; its log:\n"_qs + session->connectionLog()->toPlainText();
        return false;
    }
    return true;
}

void GalleryData::disconnectAll()
{
    // There is nothing to end when setUp stopped before the helper started.
    if (!m_helper)
        return;
    SessionContainer &container = SessionContainer::shared();
    container.disconnectAll();
    // Waits up to 10 seconds until no session is in a state that canDisconnect accepts. The result
    // is ignored, so teardown goes on either way.
    test::waitUntil(
        [&] {
            for (const auto &session : container.sessions()) {
                if (canDisconnect(session->lastState()))
                    return false;
            }
            return true;
        },
        std::chrono::seconds(10));
}

Profile *GalleryData::profile(const QString &name)
{
    return Profile::named(name, &view());
}

Tag *GalleryData::tag(const QString &name)
{
    return Tag::named(name, &view());
}

} // namespace tarn::gallery
