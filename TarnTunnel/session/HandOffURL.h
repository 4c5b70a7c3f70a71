#pragma once

#include <QUrl>

#include <optional>

namespace tarn {

class Profile;

// The URL that hands a profile over to the sibling terminal application: scheme "tarnssh", the profile's address,
// user and port, and the query items name, privateKeyName, certificateName (each when set), retryAttempts and the
// profile's ssh options that the option catalogue knows (exact case). Nothing secret goes into it. None when the
// address cannot be a URL's host (logged, naming the profile).
std::optional<QUrl> handOffURL(const Profile &profile);

} // namespace tarn
