#pragma once

#include "TarnTunnel/model/AppGroupContainer.h"

class QFileDialog;

namespace tarn {

// The identity file panel: a file dialog for several existing files, hidden files shown, starting in the panel's
// folder, modal to the window that asks.
void configureIdentityFileDialog(QFileDialog &dialog, const AppGroupContainer::IdentityPanel &panel);
// Runs the panel over `window` (a widget) and gives the chosen paths, empty when cancelled.
QStringList chooseIdentityFiles(const AppGroupContainer::IdentityPanel &panel, QObject *window);
// Makes chooseIdentityFiles() the container's chooser; the application calls it at start-up.
void installIdentityFileDialog();

} // namespace tarn
