#pragma once

#include "TarnTunnel/model/Forwarding.h"

#include <QString>
#include <QStringList>

#include <optional>

// The numbers a profile hands to ssh, held to what ssh itself accepts (its port, integer and time readers), so that
// a value ssh would refuse is caught where it comes in (the import, the editor, scripting) and not only when the
// tunnel connects. Each check gives the reason as one sentence naming the value, or nothing when ssh takes it.
namespace tarn {

class Profile;

// The profile's port: a whole number from 1 to 65535.
std::optional<QString> checkProfilePort(double port);

// What one forwarding hands to ssh's -L, -R or -D.
struct ForwardingValues
{
    ForwardingType type = ForwardingType::local;
    QString bindAddress;
    double bindPort = 0;
    QString targetAddress;
    double targetPort = 0;
};

// The forwarding's ports. A bind port is 1-65535, or 0-65535 for a remote forwarding (0: the server picks one); the
// target port of a local or remote forwarding is 1-65535. Not checked, as ssh is not given them: a port beside a
// socket path, the target of a dynamic forwarding, and that of a remote forwarding without a target (no address and
// port 0: ssh then serves a SOCKS proxy on the server).
std::optional<QString> checkForwardingPorts(const ForwardingValues &forwarding);

// The value of the ssh option `name`. The time options (ConnectTimeout, ServerAliveInterval, ForwardX11Timeout) take
// ssh's time form ("90", "30s", "1h30m", up to 2147483647 seconds) or "none"; the whole-number options of the
// catalogue take a decimal number in ssh's range (ConnectionAttempts from 1, the others from 0, up to 2147483647).
// Other options are passed as they are.
std::optional<QString> checkOptionValue(const QString &name, const QString &value);

// Whether the option `name` takes ssh's time form (a number with optional units, or "none").
bool isTimeOption(const QString &name);

// Every problem of the profile as it is stored: its port, its ssh options by name, then its forwardings in order
// (each sentence begun with "Forwarding N: "). Empty when ssh takes them all.
QStringList profileValueProblems(const Profile &profile);

} // namespace tarn
