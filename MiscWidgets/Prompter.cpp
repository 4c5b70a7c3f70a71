#include "MiscWidgets/Prompter.h"

#include "MiscWidgets/Alerts.h"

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

// A button's text as shown, with the position of the letter that its "&" marks (-1 for none).
struct Marked
{
    QString shown;
    qsizetype mnemonic = -1;
};

Marked marked(const QString &text)
{
    Marked result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size()) {
            ++i;
            if (text.at(i) != u'&' && result.mnemonic == -1)
                result.mnemonic = result.shown.size();
        }
        result.shown += text.at(i);
    }
    return result;
}

QString withMnemonicAt(const QString &shown, qsizetype at)
{
    QString text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (i == at)
            text += u'&';
        text += shown.at(i);
        if (shown.at(i) == u'&')
            text += u'&';
    }
    return text;
}

// The texts with an Alt key each, no two alike, so that Alt and a letter always answers the question (a letter that
// two buttons share only moves the focus between them). A letter the text marks stays where no other button took
// it; a button without one gets the first free letter that starts a word, else any free letter.
QStringList withDistinctMnemonics(const QStringList &texts)
{
    std::vector<Marked> buttons;
    for (const QString &text : texts)
        buttons.push_back(marked(text));
    QStringList taken;
    const auto take = [&taken](const QString &shown, qsizetype at) {
        const QString key = shown.at(at).toCaseFolded();
        if (!shown.at(at).isLetterOrNumber() || taken.contains(key))
            return false;
        taken.append(key);
        return true;
    };
    for (Marked &button : buttons) {
        if (button.mnemonic != -1 && !take(button.shown, button.mnemonic))
            button.mnemonic = -1;
    }
    for (Marked &button : buttons) {
        if (button.mnemonic != -1)
            continue;
        const QString &shown = button.shown;
        for (int pass = 0; pass < 2 && button.mnemonic == -1; ++pass) {
            for (qsizetype i = 0; i < shown.size(); ++i) {
                const bool startsWord = i == 0 || shown.at(i - 1).isSpace();
                if ((pass == 1 || startsWord) && take(shown, i)) {
                    button.mnemonic = i;
                    break;
                }
            }
        }
    }
    QStringList result;
    for (const Marked &button : buttons)
        result.append(withMnemonicAt(button.shown, button.mnemonic));
    return result;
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

    QStringList texts;
    for (const Alert::Button &button : alert.buttons)
        texts.append(button.text);
    texts = withDistinctMnemonics(texts);
    std::vector<QPushButton *> buttons;
    for (const Alert::Button &button : alert.buttons) {
        QPushButton *added = box.addButton(texts.at(qsizetype(buttons.size())), roleOf(button.role));
        // A shortcut of its own beside the Alt key: the button's shortcut is its mnemonic, which setShortcut replaces.
        if (!button.shortcut.isEmpty()) {
            auto *shortcut = new QShortcut(button.shortcut, added);
            QObject::connect(shortcut, &QShortcut::activated, added, &QAbstractButton::animateClick);
        }
        buttons.push_back(added);
    }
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
