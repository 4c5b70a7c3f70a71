/*
 * Draws focus frames and check box edges again, in colours picked against the ground that the
 * widget sits on. groundColor walks up the parents to find what is painted behind the widget, and
 * focusFrameColor chooses a colour with enough contrast against it. Both widget classes let their
 * base class paint first and then draw over the result.
 */
#include "MiscWidgets/ReadableFrames.h"

#include "MiscWidgets/Contrast.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace tarn {

namespace {

// The frame's thickness in pixels, on all four sides.
constexpr int frameWidth = 2;

} // namespace

QColor groundColor(const QWidget &widget)
{
    // Starts at the parent: the widget's own background is not its ground. A window always counts,
    // so the walk stops at the window at the latest.
    for (const QWidget *below = widget.parentWidget(); below; below = below->parentWidget()) {
        if (below->autoFillBackground() || below->isWindow())
            return below->palette().color(below->backgroundRole());
    }
    // Reached only by a widget with no parent.
    return widget.palette().color(QPalette::Window);
}

QColor focusFrameColor(const QPalette &palette, const QColor &ground)
{
    const QColor highlight = palette.color(QPalette::Highlight);
    // Compares RGB only, ignoring alpha. On a selected row the highlight would vanish into its
    // ground, so the highlighted text colour is used instead.
    const QColor wanted = ground.rgb() == highlight.rgb() ? palette.color(QPalette::HighlightedText) : highlight;
    return readableColor(wanted, ground, iconContrast);
}

bool showsKeyboardFocus(const QWidget &widget)
{
    return widget.hasFocus() && widget.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void drawFocusFrame(QPainter &painter, const QRect &rect, const QColor &color)
{
    painter.save();
    // Antialiasing is off so the strips land on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The top and bottom strips span the full width and the side strips fill the space between
    // them, so no corner is painted twice. For a 100x30 rect, rows 0-1 and 28-29 are drawn, plus
    // columns 0-1 and 98-99 over rows 2-27.
    const QRect inside = rect.adjusted(frameWidth, frameWidth, -frameWidth, -frameWidth);
    painter.drawRect(QRect(rect.left(), rect.top(), rect.width(), frameWidth));
    painter.drawRect(QRect(rect.left(), inside.bottom() + 1, rect.width(), frameWidth));
    painter.drawRect(QRect(rect.left(), inside.top(), frameWidth, inside.height()));
    painter.drawRect(QRect(inside.right() + 1, inside.top(), frameWidth, inside.height()));
    painter.restore();
}

FocusFramedButton::FocusFramedButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
}

void FocusFramedButton::paintEvent(QPaintEvent *event)
{
    // The base class paints first so the frame lies on top of the button.
    QPushButton::paintEvent(event);
    if (!showsKeyboardFocus(*this))
        return;
    QPainter painter(this);
    drawFocusFrame(painter, rect(), focusFrameColor(palette(), groundColor(*this)));
}

EdgedCheckBox::EdgedCheckBox(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
{
}

void EdgedCheckBox::paintEvent(QPaintEvent *event)
{
    QCheckBox::paintEvent(event);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    const QColor ground = groundColor(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    // While the box has the focus, its edge takes the focus colour and serves as the focus frame.
    if (showsKeyboardFocus(*this)) {
        painter.setPen(focusFrameColor(palette(), ground));
    } else {
        // The edge of a control, quieter than its text yet standing out from the ground (with room for the tint
        // some styles lay over a group's ground).
        painter.setPen(readableColor(palette().color(QPalette::Mid), ground, iconContrast + 0.5));
    }
    // With a one-pixel pen and no antialiasing, drawRect reaches one pixel past the right and
    // bottom edges; shrinking the rect by one keeps the outline on the indicator's own pixels.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
}

} // namespace tarn
