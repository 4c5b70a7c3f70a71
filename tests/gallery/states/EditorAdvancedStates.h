#pragma once

// The advanced tab of the profile editor as the gallery draws it: each state builds the real tab over a profile
// that it inserts into the editor context it is given (nothing is saved), and returns the tab to grab.

#include <QPalette>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace tarn::ostore {
class Context;
}

namespace tarn::gallery {

struct EditorAdvancedState
{
    // The PNG's name, without ".png".
    QString name;
    // Drawn under advancedStatesDarkPalette(): the caller sets it as the application's palette before build() and
    // puts the previous one back after grabbing.
    bool dark = false;
    std::function<std::unique_ptr<QWidget>(ostore::Context &editor)> build;
};

// A dark palette for the dark states (the window colour's lightness well below 128).
QPalette advancedStatesDarkPalette();

// New profile (its three default options highlighted, the default quick help); the same with ServerAliveInterval
// selected and its help shown; a profile with ControlMaster "auto", ProxyJump and IdentitiesOnly "yes". Each light
// and dark.
std::vector<EditorAdvancedState> editorAdvancedStates();

} // namespace tarn::gallery
