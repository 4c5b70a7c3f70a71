#pragma once

#include "MiscWidgets/Prompter.h"

#include <QString>

#include <optional>

namespace tarn {

// The questions that the main window's panes ask, with their texts from the catalogue. They take names, not
// objects: a question runs a nested event loop during which the objects may change or go.

// Deleting `rows` rows of the profile list; `singleName` is the name of the profile of the only row (empty for a
// profile without a name), none when the row has no profile. Delete (answer 0) answers Ctrl+D; Cancel is the
// default and the Escape answer.
Alert deleteProfilesQuestion(qsizetype rows, const std::optional<QString> &singleName);

// Deleting the tag named `name` (empty for a tag without a name); the buttons as above.
Alert deleteTagQuestion(const QString &name);

// A refused new name of a profile or a tag: `message` (the conflict or the blank name) and the advice to choose
// another one, with one OK button.
Alert nameRefusedNotice(const QString &message);

} // namespace tarn
