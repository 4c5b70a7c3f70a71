#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarn {

// What an askpass dialog shows. Every text may come partly from the ssh server, so all of it is shown as plain text.
struct AskDialogContent
{
    // Names the program and what is asked; window managers may shorten it or leave it out.
    QString title;
    // The tunnel that asks (its profile's name, or the run's user@host:port), shown above the message; none
    // when empty.
    QString tunnel;
    QString message;
    // The text field and its title; no field when absent.
    std::optional<QString> fieldTitle;
    bool secureField = false;
    // The remember box and its title; no box when absent.
    std::optional<QString> rememberTitle;
    bool rememberChecked = false;
    QString defaultButtonTitle;
    QString alternateButtonTitle;
};

// One askpass dialog. It never runs a nested event loop: show it with present() and wait for responded(), which
// comes exactly once unless withdraw() was called first. It has no parent window, so it shows while the main
// window is hidden, and it is not modal, so that the prompts of several runs can be answered each on its own.
class AskDialog : public QDialog
{
    Q_OBJECT

public:
    // Default is the default button (it also takes Return); Cancelled is Escape, closing the window or withdraw().
    enum class Button { Default, Alternate, Cancelled };

    struct Response
    {
        Button button = Button::Cancelled;
        // The field's text and the box's state, only for the default button (empty and unchecked otherwise).
        QString text;
        bool remember = false;
    };

    explicit AskDialog(const AskDialogContent &content);
    ~AskDialog() override;

    void present();
    // Takes the dialog off the screen without a response; it deletes itself later.
    void withdraw();

    // The parts, for whoever drives the dialog without a user (absent ones are null).
    QLabel *tunnelLabel() const { return m_tunnel; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *fieldLabel() const { return m_fieldLabel; }
    QLineEdit *textField() const { return m_field; }
    QCheckBox *rememberBox() const { return m_remember; }
    QPushButton *defaultButton() const { return m_defaultButton; }
    QPushButton *alternateButton() const { return m_alternateButton; }

signals:
    void responded(const tarn::AskDialog::Response &response);

protected:
    void done(int result) override;

private:
    QLabel *m_tunnel = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_fieldLabel = nullptr;
    QLineEdit *m_field = nullptr;
    QCheckBox *m_remember = nullptr;
    QPushButton *m_defaultButton = nullptr;
    QPushButton *m_alternateButton = nullptr;
    Button m_pressed = Button::Cancelled;
    bool m_finished = false;
};

} // namespace tarn
