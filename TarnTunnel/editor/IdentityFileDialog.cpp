#include "TarnTunnel/editor/IdentityFileDialog.h"

#include "MiscWidgets/Alerts.h"

#include <QFileDialog>
#include <QWidget>

namespace tarn {

void configureIdentityFileDialog(QFileDialog &dialog, const AppGroupContainer::IdentityPanel &panel)
{
    dialog.setObjectName(QStringLiteral("identityFileDialog"));
    dialog.setWindowTitle(panel.title);
    dialog.setLabelText(QFileDialog::Accept, panel.prompt);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Keys live in hidden folders such as ~/.ssh; Qt's own dialog shows them, a portal's may not.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    if (!panel.startFolder.isEmpty())
        dialog.setDirectory(panel.startFolder);
}

QStringList chooseIdentityFiles(const AppGroupContainer::IdentityPanel &panel, QObject *window)
{
    auto *owner = qobject_cast<QWidget *>(window);
    QFileDialog dialog(owner ? owner->window() : nullptr);
    configureIdentityFileDialog(dialog, panel);
    if (runModalSheet(dialog, owner) != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void installIdentityFileDialog()
{
    AppGroupContainer::setIdentityFileChooser(&chooseIdentityFiles);
}

} // namespace tarn
