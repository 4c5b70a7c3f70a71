#pragma once

class QAbstractButton;
class QDialog;
class QFileDialog;
class QMessageBox;
class QWidget;

namespace tarn {

// The two ways an alert or panel is shown and waited for. Each runs a nested event loop and returns once the alert
// or panel is dismissed; events, timers and main-queue work go on meanwhile, so callers must expect re-entry.

// Runs the alert application-modal, raised and activated so that it comes to the front also when the application
// shows no other window (tray only); gives the button that closed it, null when it was closed otherwise.
QAbstractButton *runModalInForeground(QMessageBox &alert);

// Runs the alert modal to `window`'s top-level window only (desktops show it attached or centred); gives the button
// that closed it, null when it was closed otherwise. The alert belongs to that window while it runs, and to its
// former parent again afterwards. Without a window it runs application-modal.
QAbstractButton *runModalSheet(QMessageBox &alert, QWidget *window);

// The same for a file panel; gives QDialog::Accepted or QDialog::Rejected.
int runModalSheet(QFileDialog &panel, QWidget *window);

// The same for any dialog; gives the code with which it ended (QDialog::done).
int runModalSheet(QDialog &dialog, QWidget *window);

// Escape clicks `button`, replacing whatever Escape did in the alert before.
void addEscapeKeyEquivalent(QMessageBox &alert, QAbstractButton *button);

} // namespace tarn
