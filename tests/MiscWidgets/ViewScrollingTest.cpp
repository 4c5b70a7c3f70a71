/*
 * Checks the scrolling helpers against two shown widgets: a plain text edit whose own scroll bars
 * move, and a plain widget whose enclosing QScrollArea is found and scrolled instead. The fixture
 * fills the text edit and waits until layout gives its vertical bar a range, because every
 * expectation compares against maximum() and pageStep(). The offset from the bottom works out as
 * value minus maximum, so it is negative while the view is above the bottom. Each helper is a free
 * function taking the view, and a null view or one with no area around it is accepted without
 * effect.
 */
#include "MiscWidgets/ViewScrolling.h"

#include "TestSupport.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace tarn;

namespace {

// A connection log: 200 long lines in a small window, unwrapped, so that both directions scroll.
struct LogFixture
{
    QWidget window;
    // Both widgets are reparented to the window through its layout, so the window deletes them and
    // the raw pointers need no delete.
    QPlainTextEdit *log = new QPlainTextEdit;
    QLineEdit *other = new QLineEdit;

    LogFixture()
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(log);
        layout->addWidget(other);
        log->setLineWrapMode(QPlainTextEdit::NoWrap);
        QStringList lines;
        for (int line = 0; line < 200; ++line)
            lines.append(QStringLiteral("line %1 ").arg(line) + QString(120, QLatin1Char('x')));
        log->setPlainText(lines.join(QLatin1Char('\n')));
        window.resize(300, 200);
        window.show();
        // The bars get a range only after the shown window is laid out; without this wait the
        // tests would read a maximum of 0.
        test::waitUntil([this] { return log->verticalScrollBar()->maximum() > 0; });
    }

    QScrollBar *vertical() const { return log->verticalScrollBar(); }
    QScrollBar *horizontal() const { return log->horizontalScrollBar(); }
};

} // namespace

TEST(ViewScrolling, BottomAndEndOfAPlainTextEdit)
{
    LogFixture f;
    ASSERT_GT(f.vertical()->maximum(), f.vertical()->pageStep());
    EXPECT_EQ(f.vertical()->value(), 0);
    // At the top the value is 0, so the offset is 0 minus maximum.
    EXPECT_EQ(visibleBottomOffset(f.log), -f.vertical()->maximum());
    EXPECT_FALSE(isScrolledToBottom(f.log));

    f.horizontal()->setValue(20);
    // Stopping 3 short of the bottom: with a maximum of 180 the value becomes 177 and the offset
    // -3, and the horizontal value of 20 goes back to 0.
    scrollToBottom(f.log, 3);
    EXPECT_EQ(f.vertical()->value(), f.vertical()->maximum() - 3);
    EXPECT_EQ(visibleBottomOffset(f.log), -3);
    EXPECT_EQ(f.horizontal()->value(), 0);

    scrollToBottom(f.log);
    EXPECT_TRUE(isScrolledToBottom(f.log));

    // Already at the bottom: nothing moves, not even sideways.
    f.horizontal()->setValue(20);
    scrollToBottom(f.log, 5);
    scrollToBottom(f.log);
    EXPECT_TRUE(isScrolledToBottom(f.log));
    EXPECT_EQ(f.horizontal()->value(), 20);

    // Unlike the call made at the bottom, scrollToTop moves both bars.
    scrollToTop(f.log);
    EXPECT_EQ(f.vertical()->value(), 0);
    EXPECT_EQ(f.horizontal()->value(), 0);
    scrollToBottom(f.log);
    EXPECT_TRUE(isScrolledToBottom(f.log));
}

TEST(ViewScrolling, AViewInsideAScrollAreaScrollsThatArea)
{
    QScrollArea area;
    auto *content = new QWidget;
    content->setMinimumSize(100, 2000);
    area.setWidget(content);
    area.resize(200, 200);
    area.show();
    test::waitUntil([&] { return area.verticalScrollBar()->maximum() > 0; });

    // The content widget and the area itself both resolve to the area, so either can be passed to
    // the helpers.
    EXPECT_EQ(enclosingScrollArea(content), &area);
    EXPECT_EQ(enclosingScrollArea(&area), &area);
    EXPECT_FALSE(isScrolledToBottom(content));
    // content has no bars of its own; the area's vertical bar is the one moved to its maximum.
    scrollToBottom(content);
    EXPECT_EQ(area.verticalScrollBar()->value(), area.verticalScrollBar()->maximum());
    EXPECT_TRUE(isScrolledToBottom(content));

    // A view with no scroll area around it: nothing happens and nothing is reported.
    QWidget alone;
    // Declared after its parent, the child is destroyed first and leaves the parent before the
    // parent's destructor runs; in the other order Qt would delete it twice.
    auto child = std::make_unique<QWidget>(&alone);
    EXPECT_EQ(enclosingScrollArea(child.get()), nullptr);
    EXPECT_EQ(enclosingScrollArea(nullptr), nullptr);
    // With no area the offset is 0, the same value a view at the bottom gives.
    EXPECT_EQ(visibleBottomOffset(child.get()), 0);
    scrollToBottom(child.get());
    scrollToTop(nullptr);
}
