#pragma once

// Frames that read on their ground. The styles draw a control's keyboard focus and a check box's edge in tints
// near the ground (Fusion's focus frame is about 1.2:1 on a selected row and under 2:1 on a dark window; its box
// edge is the window colour made darker, lost on a dark window): these draw them again at 3:1 or more.

#include <QCheckBox>
#include <QPushButton>

class QPainter;

namespace tarn {

// What is painted around `widget`: the background of the nearest ancestor that paints one.
QColor groundColor(const QWidget &widget);

// The colour of a focus frame on `ground`: the palette's highlight, or its highlighted text where the ground is the
// highlight (a selected row), moved towards black or white until it stands out by 3:1.
QColor focusFrameColor(const QPalette &palette, const QColor &ground);

// Whether `widget` has the focus and its window shows focus frames (the focus came with the keyboard), as the
// style decides for its own frames.
bool showsKeyboardFocus(const QWidget &widget);

// A frame two pixels wide along the inside of `rect`.
void drawFocusFrame(QPainter &painter, const QRect &rect, const QColor &color);

// A push button framed while it has the keyboard focus (flat ones too, which the style leaves bare).
class FocusFramedButton : public QPushButton
{
    Q_OBJECT

public:
    explicit FocusFramedButton(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A check box whose box has an edge that reads on the ground, framed in the focus colour while it has the keyboard
// focus.
class EdgedCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    explicit EdgedCheckBox(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tarn
