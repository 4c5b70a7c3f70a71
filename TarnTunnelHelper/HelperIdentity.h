#pragma once

#include "Misc/Bundle.h"

#include <QString>

#include <optional>

namespace tarn::helper {

// Shown in the application's log, so the spelling stays as users have always seen it.
inline constexpr char helperName[] = "Embedded Helper";

// The wrapper the helper starts for every ssh run, looked up beside the helper's own program.
inline constexpr char opensshExecutableName[] = "io.tarnssh.openssh";

// The version the handshake offers: the first non-empty piece of the short version between "-", read whole as a
// C-locale number; 0 when there is none or it does not read whole ("6.2.1" gives 0).
double protocolVersion(const std::optional<QString> &shortVersion);

// The bundle version read whole as a decimal signed 64-bit number (optional sign); 0 otherwise.
qint64 buildNumber(const std::optional<QString> &bundleVersion);

// "<helperName> <shortVersion> (r<buildNumber>)".
QString helperDescription(const QString &shortVersion, qint64 buildNumber);

// The values the helper fixes at start-up and keeps for its run.
struct HelperIdentity
{
    QString machServiceName;
    double protocolVersion = 0;
    QString shortVersion;
    qint64 buildNumber = 0;
    QString helperDescription;
    QString opensshPath;

    // Nothing when the bundle has no identifier.
    static std::optional<HelperIdentity> fromBundle(const Bundle &bundle, QString opensshPath);
};

} // namespace tarn::helper
