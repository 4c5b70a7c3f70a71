/*
 * Builds alerts, draws their icons and asks them. destructiveConfirmation and notice fill in an
 * Alert. MessageBoxPrompter::ask turns the Alert into a QMessageBox: it maps styles and roles onto
 * Qt's, adds buttons with their shortcuts and mnemonics, runs the box as a sheet or in the
 * foreground, and maps the clicked button back to its index. prompter() and setPrompter() share
 * one function-local static that holds the installed prompter, which is filled on first use.
 */
#include "MiscWidgets/Prompter.h"

#include "MiscWidgets/Alerts.h"
#include "MiscWidgets/Mnemonics.h"
#include "MiscWidgets/PaintedIcon.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

#include <algorithm>

namespace tarn {

namespace {

// Caps the informative label's minimum width in average character widths: with 8-pixel characters
// the cap is 416 pixels.
constexpr int informativeWidthInCharacters = 52;

QMessageBox::Icon iconOf(Alert::Style style)
{
    switch (style) {
    case Alert::Style::information: return QMessageBox::Information;
    case Alert::Style::warning: return QMessageBox::Warning;
    case Alert::Style::critical: return QMessageBox::Critical;
    }
    // Reached only for a Style value outside its enumerators; the box then shows no icon.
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
    // Rejects -1, which leaves the choice to the box, and any index past the last button, so ask()
    // never indexes out of range.
    return index >= 0 && size_t(index) < buttons.size();
}

std::shared_ptr<Prompter> &installed()
{
    // Empty until prompter() or setPrompter() fills it; it lives until the process ends.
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
    // Ctrl+D gives the destructive button a key of its own, because Return and Escape both go to
    // the cancel button at index 1.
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

QIcon alertIcon(Alert::Style style)
{
    constexpr qreal grid = 32;
    const QList<QSize> sizes{QSize(32, 32), QSize(64, 64)};
    switch (style) {
    case Alert::Style::information: {
        // Each style's icon is painted once, on its first request, and reused; a theme icon of
        // that name takes precedence over it.
        static const QIcon painted = paintedIcon(
            [](QPainter &painter) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0x2f, 0x6f, 0xd0));
                // Coordinates are on the 32-unit grid: a 30-unit disc inset by one unit on each
                // side, scaled with the icon.
                painter.drawEllipse(QRectF(1, 1, 30, 30));
                painter.setBrush(Qt::white);
                painter.drawEllipse(QPointF(16, 9), 2.4, 2.4);
                painter.drawRoundedRect(QRectF(13.8, 13, 4.4, 12.5), 1.5, 1.5);
            },
            grid, sizes);
        return QIcon::fromTheme(QStringLiteral("dialog-information"), painted);
    }
    case Alert::Style::warning: {
        static const QIcon painted = paintedIcon(
            [](QPainter &painter) {
                painter.setPen(QPen(QColor(0x8a, 0x5c, 0x00), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                painter.setBrush(QColor(0xff, 0xc9, 0x4d));
                // The apex is at the top centre and the base runs along the bottom, kept inside
                // the grid so the 1.5-unit outline is not cut off.
                painter.drawPolygon(QPolygonF({QPointF(16, 2), QPointF(30.5, 29), QPointF(1.5, 29)}));
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0x30, 0x24, 0x00));
                painter.drawRoundedRect(QRectF(14.2, 10, 3.6, 11), 1.2, 1.2);
                painter.drawEllipse(QPointF(16, 24.6), 2.1, 2.1);
            },
            grid, sizes);
        return QIcon::fromTheme(QStringLiteral("dialog-warning"), painted);
    }
    case Alert::Style::critical: {
        static const QIcon painted = paintedIcon(
            [](QPainter &painter) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0xd0, 0x33, 0x2e));
                painter.drawEllipse(QRectF(1, 1, 30, 30));
                painter.setPen(QPen(Qt::white, 3.6, Qt::SolidLine, Qt::RoundCap));
                painter.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
                painter.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
            },
            grid, sizes);
        return QIcon::fromTheme(QStringLiteral("dialog-error"), painted);
    }
    }
    // Only for a Style outside the enumerators: a null icon.
    return {};
}

int MessageBoxPrompter::ask(const Alert &alert, QWidget *window)
{
    QMessageBox box;
    box.setWindowTitle(QGuiApplication::applicationDisplayName());
    // The kind of icon, for assistive tools; the picture drawn for the sharpest screen there is.
    box.setIcon(iconOf(alert.style));
    // When the label is not found, the box keeps the icon that setIcon gave it.
    if (auto *iconLabel = box.findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"))) {
        const int side = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
        // Asks for a pixmap at the style's icon size times the screen scale: a side of 32 at ratio
        // 2 gives a 64-pixel image shown at 32.
        iconLabel->setPixmap(alertIcon(alert.style).pixmap(QSize(side, side), qApp->devicePixelRatio()));
    }
    // Names in the texts come from the user's data or from imported files: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    if (auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        // The box sizes itself by the message alone and squeezes the informative text below it: give that text
        // room for a short sentence on one line and a long one on few.
        const QFontMetrics metrics = informative->fontMetrics();
        // The width is the smaller of the text's width and the cap. With 7-pixel average
        // characters the cap is 364: a 200-pixel text gets 202 and stays on one line, while a
        // 600-pixel text gets 364 and wraps onto two lines.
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
    // The mnemonics are assigned over the whole list at once, after every button exists, so they
    // can differ from one another.
    giveDistinctMnemonics({buttons.begin(), buttons.end()});
    if (isIndexOf(alert.defaultButton, buttons))
        box.setDefaultButton(buttons[size_t(alert.defaultButton)]);
    if (isIndexOf(alert.escapeButton, buttons))
        addEscapeKeyEquivalent(box, buttons[size_t(alert.escapeButton)]);

    // With a window the box is modal to that window alone; without one it is modal to the
    // application and brought to the front.
    QAbstractButton *clicked = window ? runModalSheet(box, window) : runModalInForeground(box);
    const auto found = std::find(buttons.begin(), buttons.end(), clicked);
    // Maps the clicked button to its index; a null or unknown button, as when the box was closed
    // some other way, gives -1.
    return found == buttons.end() ? -1 : int(found - buttons.begin());
}

std::shared_ptr<Prompter> prompter()
{
    std::shared_ptr<Prompter> &current = installed();
    // Created on demand, also after setPrompter(nullptr) has emptied the slot.
    if (!current)
        current = std::make_shared<MessageBoxPrompter>();
    return current;
}

std::shared_ptr<Prompter> setPrompter(std::shared_ptr<Prompter> prompter)
{
    // Moving the current prompter out leaves the slot empty until the next line fills it; the old
    // one goes back to the caller so it can be installed again later.
    std::shared_ptr<Prompter> previous = std::move(installed());
    installed() = std::move(prompter);
    return previous;
}

} // namespace tarn
