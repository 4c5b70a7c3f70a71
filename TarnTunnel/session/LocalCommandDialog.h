#pragma once

#include "TarnTunnel/session/LocalCommandConfirmation.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarn {

// The question before ssh runs a program named by a profile's unconfirmed options: it names the profile and each
// option with its value, all as plain text (the values came from outside), and offers Run and Cancel; Cancel is
// the default, and Escape or closing the window cancels too. It never runs a nested event loop: present() shows
// it, and answered() comes exactly once. It has no parent window and is not modal, like the askpass dialogs.
class LocalCommandDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LocalCommandDialog(const LocalCommandConfirmation::Request &request);

    void present();

    // The parts, for whoever drives the dialog without a user.
    QLabel *messageLabel() const { return m_message; }
    QPlainTextEdit *optionsView() const { return m_options; }
    QPushButton *runButton() const { return m_run; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    void answered(bool run);

protected:
    void done(int result) override;

private:
    QLabel *m_message = nullptr;
    QPlainTextEdit *m_options = nullptr;
    QPushButton *m_run = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_answered = false;
};

// The confirmation the application installs: one LocalCommandDialog per question, several open at once when
// several profiles ask.
class LocalCommandDialogConfirmation : public LocalCommandConfirmation
{
public:
    void ask(const Request &request, Answer answer) override;
};

} // namespace tarn
