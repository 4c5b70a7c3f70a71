#pragma once

#include "TarnTunnel/model/AppGroupContainer.h"

class QFileDialog;

namespace tarn {

// The identity file panel: a file dialog for several existing files, hidden files shown, starting in the panel's
// folder (identityPanelStartFolder() in the user's home), modal to the window that asks.
// Where the panel opens for `folder` (~ standing for `home`): there when it is a folder, else in `home`/.ssh where
// keys are kept, else in `home`; never in the program's working folder, where a file dialog goes for a folder it
// cannot open.
QString identityPanelStartFolder(const QString &folder, const QString &home);
void configureIdentityFileDialog(QFileDialog &dialog, const AppGroupContainer::IdentityPanel &panel);
// Runs the panel over `window` (a widget) and gives the chosen paths, empty when cancelled.
QStringList chooseIdentityFiles(const AppGroupContainer::IdentityPanel &panel, QObject *window);
// Makes chooseIdentityFiles() the container's chooser; the application calls it at start-up.
void installIdentityFileDialog();

} // namespace tarn
