#pragma once

#include "TarnTunnel/model/BackupModule.h"

#include <QPointer>
#include <QWidget>

namespace tarn {

// The export's and the import's file panels as sheets of the main window, and their alerts through the prompter.
class WindowBackupPanels : public BackupPanels
{
public:
    explicit WindowBackupPanels(QWidget *window);

    std::optional<QString> chooseExportFile(const QString &proposedName) override;
    std::optional<QString> chooseImportFile() override;
    void showError(const QString &message) override;
    void showImportResult(bool imported, const QString &message, const QString &informativeText) override;

private:
    QPointer<QWidget> m_window;
};

} // namespace tarn
