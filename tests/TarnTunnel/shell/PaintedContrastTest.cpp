// Contrast measured on what the style paints, under the light palette and the dark ones the gallery draws with, at
// scale 1 and 2: the real widgets are drawn and their pixels compared with the pixels around them (the project's
// contrast ratio). Focus frames and marks want 3:1 on their ground, text 4.5:1.

#include "Palettes.h"
#include "ShellFixture.h"
#include "TestSupport.h"

#include "MiscWidgets/Appearance.h"
#include "MiscWidgets/Contrast.h"
#include "TarnTunnel/editor/AdvancedEditingViewController.h"
#include "TarnTunnel/editor/GeneralEditingViewController.h"
#include "TarnTunnel/editor/HostSettingsViewController.h"
#include "TarnTunnel/editor/QuickHelp.h"
#include "TarnTunnel/mainwindow/AppEvents.h"
#include "TarnTunnel/mainwindow/ConnectionLogView.h"
#include "TarnTunnel/mainwindow/ProfileListModel.h"
#include "TarnTunnel/mainwindow/ProfileListWidget.h"
#include "TarnTunnel/model/TarnPreferences.h"
#include "TarnTunnel/session/StatusImages.h"
#include "TarnTunnel/session/TextStorageLogHandler.h"
#include "TarnTunnel/session/TunnelSession.h"
#include "TarnTunnel/shell/AdvancedPreferencesPane.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using namespace tarn;
using namespace Qt::StringLiterals;

namespace {

struct Sample
{
    std::string what;
    double contrast;
    double minimum;
};

// `widget` drawn as it shows, at `scale` device pixels per pixel.
QImage drawn(QWidget &widget, qreal scale)
{
    // The image is sized in device pixels and tagged with the ratio, so render paints in logical
    // coordinates at the finer grain; a 900×640 editor at scale 2 gives an image of 1800×1280.
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // The transparent fill gives every pixel the widget leaves unpainted a defined value rather
    // than whatever the new buffer held.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

// Maps a rectangle in logical pixels onto a drawing made at `scale`, rounding position and size
// separately: (3, 5, 10×7) at scale 2 becomes (6, 10, 20×14).
QRect devicePixels(const QRect &area, qreal scale)
{
    return QRect(QPoint(qRound(area.x() * scale), qRound(area.y() * scale)),
                 QSize(qRound(area.width() * scale), qRound(area.height() * scale)));
}

// `child`'s rectangle in the coordinates of `top`.
QRect placeIn(const QWidget &child, const QWidget &top)
{
    // mapTo gives the child's top left in `top`'s coordinates; the size carries over as is, since
    // widgets are not scaled against each other.
    return QRect(child.mapTo(&top, QPoint(0, 0)), child.size());
}

// A frame along the inside of `area` (device pixels), `width` deep: the weakest of its four sides, each side counted
// by its strongest pixel. A frame that shows on one side only is no frame.
double frameContrast(const QImage &drawing, const QRect &area, int width, const QColor &ground)
{
    // Top and bottom strips take the full width; left and right strips run only between them, from
    // top + width over height − 2·width rows, so no corner pixel is counted twice. For a 100×30
    // area two deep: rows 0–1, rows 28–29, and columns 0–1 and 98–99 over rows 2–27.
    const QRect sides[] = {
        QRect(area.left(), area.top(), area.width(), width),
        QRect(area.left(), area.bottom() - width + 1, area.width(), width),
        QRect(area.left(), area.top() + width, width, area.height() - 2 * width),
        QRect(area.right() - width + 1, area.top() + width, width, area.height() - 2 * width),
    };
    // Starts at 21 so the first side's value replaces it unless it reaches 21; std::min then keeps
    // the lowest side, so one bare side fails the whole frame.
    double weakest = 21;
    for (const QRect &side : sides)
        weakest = std::min(weakest, test::strongestContrast(drawing, side, ground));
    return weakest;
}

// Gives `widget`'s window the focus and `widget` the keyboard focus, as a key would (the window then shows focus
// frames).
void focusByKeyboard(QWidget &widget)
{
    // The window is shown and made active first: a widget in an inactive window does not report
    // hasFocus, and the check below would fail.
    widget.window()->show();
    widget.window()->activateWindow();
    // A fatal assertion here returns only from this helper; the caller still draws and measures,
    // with the failure already recorded.
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget.window()));
    widget.setFocus(Qt::ShortcutFocusReason);
    // Lets the focus-in events and the repaint they cause run before the focus is checked and the
    // widget drawn.
    test::processEvents();
    ASSERT_TRUE(widget.hasFocus()) << widget.objectName().toStdString();
}

// Each measuring method builds the widgets it needs, draws them at the given scale and returns its
// samples; the test below calls every method under each palette and scale.
class PaintedContrastTest : public test::ShellStoreTest
{
public:
    PaintedContrastTest()
    {
        // Made before any measurement: editor() and the profile list dereference `sessions`.
        makeSessions();
        // The gallery's font, as the measured pictures were drawn with.
        QApplication::setFont(QFont(u"DejaVu Sans"_s, 10));
        // One profile serves the editor, the log and the list; saving it lets the list model find
        // its row by uuid.
        profile = tunnel(u"Build server"_s);
        view().save();
    }
    // `font` was initialised from the application font before the constructor body replaced it, so
    // this puts back the font in force before the fixture.
    ~PaintedContrastTest() override { QApplication::setFont(font); }

    // A new editor on each call; the caller's unique_ptr closes it at the end of that call. EXPECT
    // rather than ASSERT, as a fatal assertion cannot return from a function that returns a value.
    std::unique_ptr<HostSettingsViewController> editor()
    {
        auto made = std::make_unique<HostSettingsViewController>(stack(), *sessions, nullptr);
        made->setup(HostSettingsViewController::Mode::editing, profile);
        made->resize(900, 640);
        made->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(made.get()));
        return made;
    }

    // The editor's General and Connection tab buttons, each with the keyboard focus.
    std::vector<Sample> tabButtonFocus(qreal scale)
    {
        std::vector<Sample> samples;
        // One editor for both tabs: the focus moves from the General button to the Connection
        // button and a drawing is made for each.
        const auto e = editor();
        for (const int tab : {HostSettingsViewController::generalTab, HostSettingsViewController::connectionTab}) {
            QWidget &button = *e->tabButton(tab);
            focusByKeyboard(button);
            const QImage drawing = drawn(*e, scale);
            const QRect area = devicePixels(placeIn(button, *e), scale);
            // The window above the row of tab buttons.
            const QColor ground = drawing.pixelColor(area.center().x(), area.top() - qRound(3 * scale));
            samples.push_back({button.objectName().toStdString() + " focus frame",
                               frameContrast(drawing, area, qRound(2 * scale), ground), iconContrast});
        }
        return samples;
    }

    // The titles of Save and Delete on the face the style paints.
    std::vector<Sample> editorButtonTitles(qreal scale)
    {
        std::vector<Sample> samples;
        const auto e = editor();
        // One drawing serves both buttons, as nothing changes between them.
        const QImage drawing = drawn(*e, scale);
        for (QPushButton *button : {e->saveButton(), e->deleteButton()}) {
            const QRect area = placeIn(*button, *e);
            const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
            const int textHeight = button->fontMetrics().height();
            // A box of the title's measured width and height centred on the button: a 40×16 title
            // on a centre of (100, 20) gives (80, 12, 40×16).
            const QRect title(area.center().x() - textWidth / 2, area.center().y() - textHeight / 2, textWidth,
                              textHeight);
            // The face beside the title, on the title's middle line.
            const QColor face = drawing.pixelColor(qRound((area.left() + 5) * scale), qRound(area.center().y() * scale));
            samples.push_back({button->objectName().toStdString() + " title",
                               test::strongestContrast(drawing, devicePixels(title, scale), face), textContrast});
        }
        return samples;
    }

    // The unticked box of the General tab's tunnel options.
    std::vector<Sample> tunnelCheckBox(qreal scale)
    {
        const auto e = editor();
        // A missing box is recorded by EXPECT_NE and gives no samples, which the test below also
        // counts as a failure.
        QCheckBox *box = e->generalEditingViewController()->findChild<QCheckBox *>(u"userNotificationBox"_s);
        EXPECT_NE(box, nullptr);
        if (!box)
            return {};
        // Unticked, the indicator shows only its edge, which is what the frame measure reads.
        box->setChecked(false);
        QStyleOptionButton option;
        // The option is filled as the box fills it for painting, so subElementRect returns the
        // indicator where the style draws it, in the box's coordinates.
        option.initFrom(box);
        option.text = box->text();
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage drawing = drawn(*e, scale);
        // The indicator is moved by the box's offset in the editor, then taken to device pixels.
        const QRect area = devicePixels(indicator.translated(box->mapTo(e.get(), QPoint(0, 0))), scale);
        // Ground 4 logical pixels above the indicator; the edge is measured 1 logical pixel deep.
        const QColor ground = drawing.pixelColor(area.center().x(), area.top() - qRound(4 * scale));
        return {{"unticked box edge", frameContrast(drawing, area, qRound(scale), ground), iconContrast}};
    }

    // Inline code in the Advanced tab's help pane.
    std::vector<Sample> helpInlineCode(qreal scale)
    {
        const auto e = editor();
        e->selectConfigTab(HostSettingsViewController::advancedTab);
        QTextBrowser &help = e->advancedEditingViewController()->helpView();
        // The backticks make ProxyJump inline code; the call is expected to return std::nullopt.
        EXPECT_EQ(renderQuickHelp(u"Uses `ProxyJump` when set."_s, isDarkAppearance(), *help.document()), std::nullopt);
        test::processEvents();
        QTextCursor found = help.document()->find(u"ProxyJump"_s);
        EXPECT_FALSE(found.isNull());
        if (found.isNull())
            return {};
        QTextCursor start(help.document());
        // Begins one character into the match, so the rectangle runs from the left of the second
        // letter to the right of the last.
        start.setPosition(found.selectionStart() + 1);
        QTextCursor end(help.document());
        end.setPosition(found.selectionEnd());
        const QRect first = help.cursorRect(start);
        // One line high: from the start cursor's top left to the end cursor's left edge, on the
        // start line's bottom, so the word must not wrap.
        const QRect code(first.topLeft(), QPoint(help.cursorRect(end).left(), first.bottom()));
        // Only the viewport is drawn, because cursorRect gives viewport coordinates.
        const QImage drawing = drawn(*help.viewport(), scale);
        return {{"inline code",
                 test::strongestContrast(drawing, devicePixels(code, scale), help.palette().color(QPalette::Base)),
                 textContrast}};
    }

    // Error lines of the log popup's view.
    std::vector<Sample> logErrorLines(qreal scale)
    {
        std::vector<Sample> samples;
        // The session outlives each call, so every palette and scale appends these three lines
        // again; hence the backward search below.
        TunnelSession &session = sessionOf(profile);
        const std::pair<spdlog::level::level_enum, QString> lines[] = {
            {spdlog::level::warn, u"Warning: remote port forwarding failed"_s},
            {spdlog::level::err, u"ssh: connect to host: Connection refused"_s},
            {spdlog::level::critical, u"Permission denied (publickey)"_s},
        };
        for (const auto &[level, text] : lines)
            session.textStorageLogHandler()->append({text, level});
        // A new view for each call, showing the text the session has stored.
        ConnectionLogView logView;
        logView.setSession(&session);
        logView.resize(600, 300);
        logView.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&logView));
        // The newest lines are brought into view, since only the visible part of the viewport is
        // drawn.
        logView.scrollToLastLine();
        test::processEvents();
        const QImage drawing = drawn(*logView.viewport(), scale);
        for (const auto &[level, text] : lines) {
            // The lines just written: the log keeps those of the cases before.
            const QTextCursor found = logView.document()->find(text, logView.document()->characterCount(),
                                                                QTextDocument::FindBackward);
            EXPECT_FALSE(found.isNull()) << text.toStdString();
            if (found.isNull())
                continue;
            QTextCursor start(logView.document());
            start.setPosition(found.selectionStart());
            QTextCursor end(logView.document());
            end.setPosition(found.selectionEnd());
            // The same one-line rectangle as in the help pane, here from the match's first
            // character.
            const QRect first = logView.cursorRect(start);
            const QRect line(first.topLeft(), QPoint(logView.cursorRect(end).left(), first.bottom()));
            samples.push_back({text.toStdString(),
                               test::strongestContrast(drawing, devicePixels(line, scale),
                                                       logView.palette().color(QPalette::Base)),
                               textContrast});
        }
        return samples;
    }

    // A selected row of the profile list with the keyboard focus.
    std::vector<Sample> selectedRowFocus(qreal scale)
    {
        AppEvents events;
        ProfileListWidget list(stack(), *sessions, events);
        list.resize(360, 400);
        // Found by the uuid saved in the constructor; an invalid row is recorded and the
        // measurement still runs.
        const QModelIndex row = list.model()->indexOfProfile(profile->uuid());
        EXPECT_TRUE(row.isValid());
        // With no mouse or key event behind it, setCurrentIndex also selects the row, so the frame
        // sits on the Highlight fill that is used as its ground.
        list.view()->setCurrentIndex(row);
        focusByKeyboard(*list.view());
        const QImage drawing = drawn(*list.view()->viewport(), scale);
        // visualRect is in viewport coordinates, matching the viewport drawing.
        const QRect area = devicePixels(list.view()->visualRect(row), scale);
        return {{"selected row focus frame",
                 frameContrast(drawing, area, qRound(2 * scale), list.view()->palette().color(QPalette::Highlight)),
                 iconContrast}};
    }

    // The "ssh_config Manual" link of the Advanced preferences with the keyboard focus.
    std::vector<Sample> manualLinkFocus(qreal scale)
    {
        TarnPreferences preferences;
        AdvancedPreferencesPane pane(preferences);
        pane.resize(600, 200);
        auto *link = pane.findChild<QPushButton *>(u"sshConfigManual"_s);
        EXPECT_NE(link, nullptr);
        if (!link)
            return {};
        focusByKeyboard(*link);
        const QImage drawing = drawn(pane, scale);
        // The frame is measured along the button's own rectangle and the text in a box centred in
        // it, both against the pane's Window colour.
        const QRect area = placeIn(*link, pane);
        const QColor window = pane.palette().color(QPalette::Window);
        const int textWidth = link->fontMetrics().horizontalAdvance(link->text());
        const int textHeight = link->fontMetrics().height();
        const QRect title(area.center().x() - textWidth / 2, area.center().y() - textHeight / 2, textWidth, textHeight);
        return {{"link focus frame", frameContrast(drawing, devicePixels(area, scale), qRound(2 * scale), window),
                 iconContrast},
                {"link text", test::strongestContrast(drawing, devicePixels(title, scale), window), textContrast}};
    }

    // Each state's mark on a row's ground, selected or not.
    std::vector<Sample> statusMarks(qreal scale)
    {
        // Five marks, each drawn on Base and on Highlight: ten samples.
        const std::pair<const char *, const QIcon *> marks[] = {
            {"disconnected", &statusNoneImage()},       {"connecting", &statusPartiallyAvailableImage()},
            {"failed", &statusUnavailableImage()},       {"connected", &statusAvailableImage()},
            {"forwarding missing", &statusShortfallImage()},
        };
        const QPalette palette = QApplication::palette();
        std::vector<Sample> samples;
        for (const auto &[name, icon] : marks) {
            for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Highlight}) {
                const QColor ground = palette.color(role);
                // A 20×20 logical canvas filled with the ground; the mark is painted at (4, 4) in
                // statusImageSize, so the margin stays plain ground and adds nothing to the
                // strongest contrast.
                QImage drawing(QSize(20, 20) * scale, QImage::Format_ARGB32_Premultiplied);
                drawing.setDevicePixelRatio(scale);
                drawing.fill(ground);
                QPainter painter(&drawing);
                icon->paint(&painter, QRect(QPoint(4, 4), statusImageSize));
                painter.end();
                samples.push_back({std::string(name) + (role == QPalette::Base ? " on a row" : " on a selected row"),
                                   test::strongestContrast(drawing, drawing.rect(), ground), iconContrast});
            }
        }
        return samples;
    }

    Profile *profile = nullptr;
    const QFont font = QApplication::font();
};

TEST_F(PaintedContrastTest, NamedItemsReadOnTheirGroundInLightAndDarkAtBothScales)
{
    using Items = std::vector<Sample> (PaintedContrastTest::*)(qreal);
    const std::pair<const char *, Items> items[] = {
        {"tab buttons", &PaintedContrastTest::tabButtonFocus},
        {"Save and Delete", &PaintedContrastTest::editorButtonTitles},
        {"tunnel options box", &PaintedContrastTest::tunnelCheckBox},
        {"help pane", &PaintedContrastTest::helpInlineCode},
        {"log popup", &PaintedContrastTest::logErrorLines},
        {"profile list", &PaintedContrastTest::selectedRowFocus},
        {"Advanced preferences", &PaintedContrastTest::manualLinkFocus},
        {"status marks", &PaintedContrastTest::statusMarks},
    };
    test::underEachPalette([&](const test::NamedPalette &shown) {
        for (const qreal scale : {1.0, 2.0}) {
            for (const auto &[item, draw] : items) {
                // Each call builds its widgets anew, so they take the palette in force for that
                // pass.
                const std::vector<Sample> samples = (this->*draw)(scale);
                // An empty list fails, so an item whose widget could not be found does not pass
                // unmeasured.
                EXPECT_FALSE(samples.empty()) << item;
                for (const Sample &sample : samples) {
                    EXPECT_GE(sample.contrast, sample.minimum)
                        << shown.name << ", scale " << scale << ", " << item << ": " << sample.what;
                }
            }
        }
    });
}

// Taken to grey, the states' marks still differ: each has a shape of its own, not only a colour.
TEST_F(PaintedContrastTest, EveryStatesMarkHasAShapeOfItsOwn)
{
    const std::pair<const char *, const QIcon *> marks[] = {
        {"disconnected", &statusNoneImage()},       {"connecting", &statusPartiallyAvailableImage()},
        {"failed", &statusUnavailableImage()},       {"connected", &statusAvailableImage()},
        {"forwarding missing", &statusShortfallImage()},
    };
    // Each pixel as dark, middle or light on white.
    const auto tones = [](const QIcon &icon) {
        // 24×24 at one device pixel per pixel on white, the same for every mark, so pixel p means
        // the same place in each.
        QImage drawing(QSize(24, 24), QImage::Format_ARGB32_Premultiplied);
        drawing.fill(Qt::white);
        QPainter painter(&drawing);
        icon.paint(&painter, drawing.rect());
        painter.end();
        std::vector<int> tone;
        for (int y = 0; y < drawing.height(); ++y) {
            for (int x = 0; x < drawing.width(); ++x) {
                const int grey = qGray(drawing.pixel(x, y));
                // qGray below 100 is dark (0), 100–199 middle (1), 200 and up light (2): a grey of
                // 150 counts as middle.
                tone.push_back(grey < 100 ? 0 : grey < 200 ? 1 : 2);
            }
        }
        return tone;
    };
    // Each pair once: five marks give ten pairs.
    for (std::size_t i = 0; i < std::size(marks); ++i) {
        for (std::size_t j = i + 1; j < std::size(marks); ++j) {
            const std::vector<int> a = tones(*marks[i].second);
            const std::vector<int> b = tones(*marks[j].second);
            std::size_t differing = 0;
            for (std::size_t p = 0; p < a.size(); ++p)
                differing += a[p] != b[p] ? 1 : 0;
            // At least one twelfth of the 576 pixels, 48 of them, must fall in a different tone
            // band.
            EXPECT_GE(differing, a.size() / 12) << marks[i].first << " and " << marks[j].first;
        }
    }
}

} // namespace
