#pragma once

// The gallery's states: each builds real widgets on the fixture, puts them in the state and gives the picture.

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace tarn::gallery {

class GalleryData;

struct State
{
    // The PNG's name, without ".png".
    QString name;
    std::function<QImage(GalleryData &data)> render;
};

// The stand-in for the main window that the sheets of the states belong to (a plain window of the main window's
// size while the real one is still to come).
QWidget &mainWindow();

// The widget as it shows on the screen: shown, laid out, then drawn.
QImage grabShown(QWidget &widget);

// Runs `open`, which opens a modal dialog or alert and waits for it; the dialog is drawn once it is on the screen
// and then closed with Escape, so `open` returns. A null picture when no dialog came.
QImage grabModal(const std::function<void()> &open);

// The states of each part of the window, in the order they are drawn.
std::vector<State> groundworkStates();
std::vector<State> paneStates();
std::vector<State> hostSettingsStates();
std::vector<State> tagPaneStates();
std::vector<State> infoStates();
std::vector<State> windowStates();
std::vector<State> shellStates();
std::vector<State> preferencesStates();
std::vector<State> scriptStates();
std::vector<State> fitStates();
std::vector<State> focusStates();

} // namespace tarn::gallery
