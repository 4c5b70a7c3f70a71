#pragma once

// The store the gallery draws: realistic profiles, tags and forwardings in the shared profile stack of a private
// application folder, and one profile connected for real (the real helper, ssh wrapper and ssh against Debian's
// sshd on loopback), so that its state, details and log are those of a real run. The keyring is a real one on a
// private session bus. Everything it started is ended by pid when it goes.

#include "HelperProcess.h"
#include "SessionBus.h"
#include "SshServer.h"

#include <QString>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <optional>

namespace tarn {
class Profile;
class Tag;
}

namespace tarn::gallery {

class GalleryData
{
public:
    GalleryData();
    ~GalleryData();
    GalleryData(const GalleryData &) = delete;
    GalleryData &operator=(const GalleryData &) = delete;

    // Starts the servers, fills the store and connects the live profile; the reason of a failure in error().
    bool setUp();
    QString error() const { return m_error; }

    // A profile or tag of the store by its name (shared view context).
    static Profile *profile(const QString &name);
    static Tag *tag(const QString &name);

    // The profile connected through the real road, and the names of the others used by the states.
    static QString liveProfileName() { return QStringLiteral("Loopback sandbox"); }
    test::SshServer &server() { return *m_server; }

private:
    bool fillStore();
    bool connectLiveProfile();
    void disconnectAll();

    QTemporaryDir m_root;
    std::unique_ptr<test::SessionBus> m_bus;
    std::unique_ptr<test::SshServer> m_server;
    std::unique_ptr<test::HelperProcess> m_helper;
    std::optional<test::ReservedPort> m_socksPort;
    QString m_error;
};

} // namespace tarn::gallery
