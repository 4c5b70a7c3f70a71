#pragma once

#include "Platform/Keychain/KeychainItem.h"
#include "Platform/Keychain/Secret.h"

#include <QString>

#include <optional>

// The keychain: items kept by the desktop's Secret Service on the session bus. Without a Secret Service (or without a
// session bus) nothing is found and nothing is stored, and the calls return at once; secrets are never written
// anywhere else. The calls block until the service answers (a locked keyring may first ask the user to unlock it),
// so callers that must stay responsive make them off the main thread; they are safe from any thread.
namespace tarn::keychain {

// Whether a Secret Service runs on the session bus, or the bus would start one when asked: false without a session
// bus or without such a service (`error` then says why). What a program offers to remember depends on it.
bool isAvailable(QString *error = nullptr);

// The value of the item, or nothing when there is none or the keychain cannot be reached (`error` then says why).
std::optional<Secret> lookup(const KeychainItem &item, QString *error = nullptr);

// Stores `value` as the item's value: the existing item is updated, otherwise one is added. False when the keychain
// cannot be reached or refuses it, and for a value that is not text (invalid UTF-8 or a NUL byte).
bool store(const KeychainItem &item, const Secret &value, QString *error = nullptr);

// Deletes the item. True when it is gone, also when there was none; false when the keychain cannot be reached.
bool remove(const KeychainItem &item, QString *error = nullptr);

} // namespace tarn::keychain
