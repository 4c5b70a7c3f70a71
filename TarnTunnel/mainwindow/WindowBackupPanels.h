#pragma once

#include "TarnTunnel/model/BackupModule.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

namespace tarn {

// The export's and the import's file panels as sheets of the main window, their alerts through the prompter, and
// their progress in a BackupProgressDialog on the window.
class WindowBackupPanels : public BackupPanels
{
public:
    // About the time after which a user wonders whether anything happens.
    static constexpr std::chrono::milliseconds defaultProgressDelay{500};

    explicit WindowBackupPanels(QWidget *window);

    // How long the work runs before its progress window shows.
    void setProgressDelay(std::chrono::milliseconds delay) { m_progressDelay = delay; }
    std::unique_ptr<BackupProgress> showProgress(const QString &title, std::function<void()> cancel) override;

    std::optional<QString> chooseExportFile(const QString &proposedName) override;
    std::optional<QString> chooseImportFile() override;
    void showError(const QString &message) override;
    void showImportResult(bool imported, const QString &message, const QString &informativeText) override;

private:
    QPointer<QWidget> m_window;
    std::chrono::milliseconds m_progressDelay = defaultProgressDelay;
};

} // namespace tarn
