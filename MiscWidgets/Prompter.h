#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QString>

#include <memory>
#include <vector>

class QWidget;

namespace tarn {

// One blocking question: what it says and the buttons that answer it.
struct Alert
{
    enum class Style { information, warning, critical };

    struct Button
    {
        enum class Role { accept, destructive, cancel, other };

        QString text;
        Role role = Role::accept;
        // Empty for none.
        QKeySequence shortcut;
    };

    Style style = Style::warning;
    QString message;
    QString informativeText;
    std::vector<Button> buttons;
    // Indexes into `buttons`; -1 leaves the choice to the message box.
    int defaultButton = -1;
    int escapeButton = -1;
};

// A question whose first button (`destructiveText`, answer 0) destroys something and answers Ctrl+D, and whose
// second (`cancelText`, answer 1) is the default and the Escape answer, so that neither Return nor Escape destroys
// anything.
Alert destructiveConfirmation(const QString &message, const QString &informativeText,
                              const QString &destructiveText, const QString &cancelText);

// A message with one button (`okText`, answer 0) that only closes it.
Alert notice(Alert::Style style, const QString &message, const QString &informativeText, const QString &okText);

// The icon of a question of that style: the icon theme's where it has one, else one drawn to scale (the style's own
// are bitmaps, blurred on a screen at scale 2).
QIcon alertIcon(Alert::Style style);

// Asks the blocking questions of the application. Every question goes through the installed prompter, so that no
// code of the application runs a modal alert loop of its own and tests can answer every question.
class Prompter
{
public:
    virtual ~Prompter() = default;
    // Shows the alert and waits for the answer: the index of the chosen button (0, 1, 2, ...), or -1 when the alert
    // was closed otherwise. With a window the alert is modal to that window only, else to the whole application
    // and brought to the front. The wait runs a nested event loop: resolve rows and objects to identifiers before
    // asking and look them up again afterwards.
    virtual int ask(const Alert &alert, QWidget *window) = 0;
};

// Asks with a QMessageBox.
class MessageBoxPrompter : public Prompter
{
public:
    int ask(const Alert &alert, QWidget *window) override;
};

// The process-wide prompter: a MessageBoxPrompter until another is installed. Main thread only. The caller shares
// it for the call (`prompter()->ask(...)`), so a prompter replaced while its question is open stays alive.
std::shared_ptr<Prompter> prompter();
// Installs `prompter` (none puts the message boxes back) and gives the one it replaces.
std::shared_ptr<Prompter> setPrompter(std::shared_ptr<Prompter> prompter);

} // namespace tarn
