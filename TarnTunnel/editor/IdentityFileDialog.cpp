/*
 * Builds and runs the file dialog that picks identity files, and registers it as the container's
 * chooser. chooseIdentityFiles() makes a dialog owned by the asking widget's window,
 * configureIdentityFileDialog() sets its title, prompt, mode, filter and start folder, and
 * runModalSheet() runs it. installIdentityFileDialog() hands chooseIdentityFiles() to
 * AppGroupContainer.
 */
#include "TarnTunnel/editor/IdentityFileDialog.h"

#include "Misc/FileSystem.h"
#include "Misc/ShellString.h"
#include "MiscWidgets/Alerts.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

namespace tarn {

QString identityPanelStartFolder(const QString &folder, const QString &home)
{
    // For example, folder "~/keys" with home "/home/u" tries /home/u/keys, then /home/u/.ssh, and
    // falls back to /home/u when neither is a folder.
    for (const QString &candidate : {tildeExpanded(folder, home), QString(home + QStringLiteral("/.ssh"))}) {
        if (!candidate.isEmpty() && QFileInfo(candidate).isDir())
            return candidate;
    }
    return home;
}

void configureIdentityFileDialog(QFileDialog &dialog, const AppGroupContainer::IdentityPanel &panel)
{
    dialog.setObjectName(QStringLiteral("identityFileDialog"));
    dialog.setWindowTitle(panel.title);
    dialog.setLabelText(QFileDialog::Accept, panel.prompt);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Keys live in hidden folders such as ~/.ssh; Qt's own dialog shows them, a portal's may not.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Hidden and System let dot-files and dot-folders be listed, and NoDotAndDotDot keeps the .
    // and .. entries out.
    dialog.setFilter(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    dialog.setDirectory(identityPanelStartFolder(panel.startFolder, userHomeDirectoryURL().toLocalFile()));
}

QStringList chooseIdentityFiles(const AppGroupContainer::IdentityPanel &panel, QObject *window)
{
    // A window that is not a widget gives no owner, so the dialog then has no parent.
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
