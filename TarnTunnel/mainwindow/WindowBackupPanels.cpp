#include "TarnTunnel/mainwindow/WindowBackupPanels.h"

#include "MiscWidgets/Alerts.h"
#include "MiscWidgets/Prompter.h"
#include "MiscWidgets/WindowInputBlock.h"
#include "TarnTunnel/mainwindow/BackupProgressDialog.h"
#include "TarnTunnel/model/Localized.h"

#include <QFileDialog>

namespace tarn {

namespace {

// "*.a *.b" for the extensions.
QString patternsOf(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return patterns.join(u' ');
}

std::optional<QString> chosenFile(QFileDialog &panel, QWidget *window)
{
    // Hidden files are offered too: exports are often kept in dot folders.
    panel.setFilter(panel.filter() | QDir::Hidden);
    if (runModalSheet(panel, window) != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = panel.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty())
        return std::nullopt;
    return files.first();
}

// The dialog as the work sees it; the window may take the dialog with it when it goes first. The window takes no
// input for as long as the work shows progress, also before the dialog shows: a command given meanwhile (an export,
// a delete, an edit) would act on a library the work is about to change.
class DialogProgress : public BackupProgress
{
public:
    DialogProgress(BackupProgressDialog *dialog, QWidget *window)
        : m_block(window)
        , m_dialog(dialog)
    {
    }
    ~DialogProgress() override { delete m_dialog.data(); }

    void setStep(const QString &text, qint64 done, qint64 total, bool cancellable) override
    {
        if (m_dialog)
            m_dialog->setStep(text, done, total, cancellable);
    }

private:
    WindowInputBlock m_block;
    QPointer<BackupProgressDialog> m_dialog;
};

} // namespace

WindowBackupPanels::WindowBackupPanels(QWidget *window)
    : m_window(window)
{
}

std::optional<QString> WindowBackupPanels::chooseExportFile(const QString &proposedName)
{
    const QString extension = QLatin1String(BackupModule::fileExtension);
    QFileDialog panel;
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setNameFilter(patternsOf({extension}));
    panel.setDefaultSuffix(extension);
    panel.setLabelText(QFileDialog::FileName, localized("profile.export.panel.label"));
    panel.selectFile(proposedName + u'.' + extension);
    return chosenFile(panel, m_window);
}

std::optional<QString> WindowBackupPanels::chooseImportFile()
{
    QFileDialog panel;
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setNameFilter(patternsOf(BackupModule::importFileExtensions()));
    panel.setLabelText(QFileDialog::FileName, localized("profile.import.panel.label"));
    return chosenFile(panel, m_window);
}

std::unique_ptr<BackupProgress> WindowBackupPanels::showProgress(const QString &title, std::function<void()> cancel)
{
    QWidget *window = m_window ? m_window->window() : nullptr;
    return std::make_unique<DialogProgress>(
        new BackupProgressDialog(window, title, std::move(cancel), m_progressDelay), window);
}

void WindowBackupPanels::showError(const QString &message)
{
    prompter()->ask(notice(Alert::Style::warning, message, {}, localized("common.action.ok")), m_window);
}

void WindowBackupPanels::showImportResult(bool imported, const QString &message, const QString &informativeText)
{
    prompter()->ask(notice(imported ? Alert::Style::information : Alert::Style::warning, message, informativeText,
                           localized("common.action.ok")),
                    m_window);
}

} // namespace tarn
