/*
 * Runs dialogs in nested event loops, either application-modal and brought to the front, or modal
 * to one window. The window-modal path reparents the dialog to that window for the run and
 * restores its former parent afterwards.
 */
#include "MiscWidgets/Alerts.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QKeySequence>
#include <QMessageBox>
#include <QPointer>

namespace tarn {

namespace {

int execWindowModal(QDialog &dialog, QWidget *window)
{
    // Guarded pointer: a former parent deleted during the run is restored as null, not as a
    // dangling pointer.
    QPointer<QWidget> formerParent = dialog.parentWidget();
    // Kept so that both setParent calls pass the dialog's own flags and it stays a dialog window
    // after each reparenting.
    const Qt::WindowFlags flags = dialog.windowFlags();
    if (window) {
        // Window modality blocks the dialog's parent window only, so the dialog must belong to it while it runs.
        dialog.setParent(window->window(), flags);
        dialog.setWindowModality(Qt::WindowModal);
    } else {
        dialog.setWindowModality(Qt::ApplicationModal);
    }
    const int result = dialog.exec();
    if (window)
        dialog.setParent(formerParent, flags);
    return result;
}

} // namespace

QAbstractButton *runModalInForeground(QMessageBox &alert)
{
    alert.setWindowModality(Qt::ApplicationModal);
    alert.show();
    alert.raise();
    alert.activateWindow();
    alert.exec();
    return alert.clickedButton();
}

QAbstractButton *runModalSheet(QMessageBox &alert, QWidget *window)
{
    execWindowModal(alert, window);
    return alert.clickedButton();
}

int runModalSheet(QFileDialog &panel, QWidget *window)
{
    return execWindowModal(panel, window);
}

int runModalSheet(QDialog &dialog, QWidget *window)
{
    return execWindowModal(dialog, window);
}

void addEscapeKeyEquivalent(QMessageBox &alert, QAbstractButton *button)
{
    alert.setEscapeButton(button);
}

} // namespace tarn
