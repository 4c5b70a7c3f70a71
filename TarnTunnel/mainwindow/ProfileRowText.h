#pragma once

#include "TarnTunnel/model/Localized.h"

#include <QString>

#include <functional>

namespace tarn::ostore {
class Context;
}

namespace tarn {

class Profile;
class SecureSession;

// The host a profile row shows: "" without an address; else "address : port" with an IPv6 address (one holding a
// ':' and not already in brackets) bracketed, and "user@" in front when there is a user.
QString hostNotation(const Profile &profile);

// The profile's tag names joined with ", ".
QString tagsText(const Profile &profile);

// Why the session's last run ended abnormally, in ssh's own words where it gave any, also while it is retried; what
// ssh could not set up while it stays connected; why a connect was refused; empty otherwise. The row's tool tip and
// the information pane's status line show it.
QString failureText(const SecureSession &session);

// The answer to a new name typed for a profile.
struct NameValidation
{
    static constexpr int conflictCode = 1550;
    static constexpr int blankCode = 1570;

    bool ok = true;
    int code = 0;
    QString description;
    QString recovery;
    // The name as it is stored, when accepted.
    QString accepted;
};

// The answer shared by every kind of name: `stored` (the name as it would be stored) is refused with `blankText` when
// it is empty and with `conflictText` when `isAvailable` says another one has it (asked only for a name that is not
// empty); accepted otherwise.
NameValidation validateName(const QString &stored, const std::function<bool()> &isAvailable, TextKey blankText,
                            TextKey conflictText);

// A name is accepted when it is not empty (blanks count as a name) and no other tunnel profile of `context` (the
// profile's own without one) has exactly that name; its own current name is always accepted.
NameValidation validateProfileName(const QString &name, const Profile &profile, ostore::Context *context = nullptr);

} // namespace tarn
