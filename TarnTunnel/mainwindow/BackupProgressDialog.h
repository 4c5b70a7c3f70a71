#pragma once

#include <QDialog>

#include <chrono>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarn {

// The window of a long export or import: the step under way, a bar and Cancel (Escape and closing the window cancel
// too). Modal to the main window. It shows itself once the work has taken `delay`, so that a short one flashes
// nothing; with no delay it shows at once.
class BackupProgressDialog : public QDialog
{
    Q_OBJECT

public:
    BackupProgressDialog(QWidget *window, const QString &title, std::function<void()> cancel,
                         std::chrono::milliseconds delay);

    // The step: `text`, `done` of `total` (a busy bar when `total` is 0), Cancel enabled while `cancellable`.
    void setStep(const QString &text, qint64 done, qint64 total, bool cancellable);

    // The parts, for whoever drives the window without a user.
    QProgressBar *progressBar() const { return m_bar; }
    QPushButton *cancelButton() const { return m_cancel; }

public slots:
    // Cancels when Cancel is offered; the window stays until the work has stopped.
    void reject() override;

private:
    void showUnlessAsking();

    std::function<void()> m_cancelWork;
    QLabel *m_step = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace tarn
