#include "MiscWidgets/Prompter.h"

#include "MiscWidgets/Alerts.h"
#include "MiscWidgets/Mnemonics.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>

namespace tarn {

namespace {

constexpr int informativeWidthInCharacters = 52;

QMessageBox::Icon iconOf(Alert::Style style)
{
    switch (style) {
    case Alert::Style::information: return QMessageBox::Information;
    case Alert::Style::warning: return QMessageBox::Warning;
    case Alert::Style::critical: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::ButtonRole roleOf(Alert::Button::Role role)
{
    switch (role) {
    case Alert::Button::Role::accept: return QMessageBox::AcceptRole;
    case Alert::Button::Role::destructive: return QMessageBox::DestructiveRole;
    case Alert::Button::Role::cancel: return QMessageBox::RejectRole;
    case Alert::Button::Role::other: return QMessageBox::ActionRole;
    }
    return QMessageBox::ActionRole;
}

bool isIndexOf(int index, const std::vector<QPushButton *> &buttons)
{
    return index >= 0 && size_t(index) < buttons.size();
}

std::shared_ptr<Prompter> &installed()
{
    static std::shared_ptr<Prompter> prompter;
    return prompter;
}

} // namespace

Alert destructiveConfirmation(const QString &message, const QString &informativeText, const QString &destructiveText,
                              const QString &cancelText)
{
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.message = message;
    alert.informativeText = informativeText;
    alert.buttons = {{destructiveText, Alert::Button::Role::destructive, QKeySequence(Qt::CTRL | Qt::Key_D)},
                     {cancelText, Alert::Button::Role::cancel, {}}};
    alert.defaultButton = 1;
    alert.escapeButton = 1;
    return alert;
}

Alert notice(Alert::Style style, const QString &message, const QString &informativeText, const QString &okText)
{
    Alert alert;
    alert.style = style;
    alert.message = message;
    alert.informativeText = informativeText;
    alert.buttons = {{okText, Alert::Button::Role::accept, {}}};
    alert.defaultButton = 0;
    alert.escapeButton = 0;
    return alert;
}

int MessageBoxPrompter::ask(const Alert &alert, QWidget *window)
{
    QMessageBox box;
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    box.setIcon(iconOf(alert.style));
    // Names in the texts come from the user's data or from imported files: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    if (auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        // The box sizes itself by the message alone and squeezes the informative text below it: give that text
        // room for a short sentence on one line and a long one on few.
        const QFontMetrics metrics = informative->fontMetrics();
        informative->setMinimumWidth(std::min(metrics.horizontalAdvance(alert.informativeText) + 2,
                                              metrics.averageCharWidth() * informativeWidthInCharacters));
    }

    std::vector<QPushButton *> buttons;
    for (const Alert::Button &button : alert.buttons) {
        QPushButton *added = box.addButton(button.text, roleOf(button.role));
        // A shortcut of its own beside the Alt key: the button's shortcut is its mnemonic, which setShortcut replaces.
        if (!button.shortcut.isEmpty()) {
            auto *shortcut = new QShortcut(button.shortcut, added);
            QObject::connect(shortcut, &QShortcut::activated, added, &QAbstractButton::animateClick);
        }
        buttons.push_back(added);
    }
    giveDistinctMnemonics({buttons.begin(), buttons.end()});
    if (isIndexOf(alert.defaultButton, buttons))
        box.setDefaultButton(buttons[size_t(alert.defaultButton)]);
    if (isIndexOf(alert.escapeButton, buttons))
        addEscapeKeyEquivalent(box, buttons[size_t(alert.escapeButton)]);

    QAbstractButton *clicked = window ? runModalSheet(box, window) : runModalInForeground(box);
    const auto found = std::find(buttons.begin(), buttons.end(), clicked);
    return found == buttons.end() ? -1 : int(found - buttons.begin());
}

std::shared_ptr<Prompter> prompter()
{
    std::shared_ptr<Prompter> &current = installed();
    if (!current)
        current = std::make_shared<MessageBoxPrompter>();
    return current;
}

std::shared_ptr<Prompter> setPrompter(std::shared_ptr<Prompter> prompter)
{
    std::shared_ptr<Prompter> previous = std::move(installed());
    installed() = std::move(prompter);
    return previous;
}

} // namespace tarn
