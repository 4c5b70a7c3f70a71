/*
 * Checks that renderQuickHelp turns markdown into a styled QTextDocument for the light or dark
 * theme by reading colours, font sizes and margins back from the rendered blocks and fragments.
 * Rendered wraps the target document with lookups by text, and render builds a fresh one per case,
 * failing the test on any returned error. Margins are compared against Qt's own layout of the HTML
 * that quickHelpPage wraps. Raw HTML in the markdown must stay inert, and a failed render must
 * leave an existing document unchanged.
 */
#include "TarnTunnel/editor/QuickHelp.h"

#include "MiscWidgets/Contrast.h"

#include <QColor>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <gtest/gtest.h>

using namespace tarn;
using namespace Qt::StringLiterals;

namespace {

// A missing block or fragment is reported with ADD_FAILURE and answered with a default value, so
// the case fails instead of crashing.
struct Rendered
{
    QTextDocument document;

    // Returns the first block whose whole text, after no-break spaces become blanks and the ends
    // are trimmed, equals the text; a substring does not match.
    QTextBlock block(const QString &text) const
    {
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
            // Qt keeps the blanks of preformatted text as no-break spaces, and the line feed before a closing tag
            // as a blank.
            if (b.text().replace(QChar::Nbsp, u' ').trimmed() == text)
                return b;
        }
        ADD_FAILURE() << "no block " << text.toStdString();

        return {};
    }
    // Matches the first fragment that contains the text. Qt splits fragments where the format
    // changes, so "inline" finds the code span's own format.
    QTextCharFormat format(const QString &fragmentText) const
    {
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                if (it.fragment().text().contains(fragmentText))
                    return it.fragment().charFormat();
            }
        }
        ADD_FAILURE() << "no fragment " << fragmentText.toStdString();
        return {};
    }
    QString colour(const QString &fragmentText) const { return format(fragmentText).foreground().color().name(); }
    // QFontInfo reports the size of the font actually matched, not only the size that was
    // requested.
    int pixelSize(const QString &fragmentText) const { return QFontInfo(format(fragmentText).font()).pixelSize(); }
};

// QTextDocument is a QObject and cannot be copied or moved, so the result is returned through a
// pointer. On failure, the error text is printed with the expectation.
std::unique_ptr<Rendered> render(const QString &markdown, bool dark)
{
    auto rendered = std::make_unique<Rendered>();
    const auto error = renderQuickHelp(markdown, dark, rendered->document);
    EXPECT_EQ(error, std::nullopt) << error.value_or(QString()).toStdString();
    return rendered;
}

TEST(QuickHelp, pageStylesReadBackFromTheDocument)
{
    // One page exercises every probe: a level 2 heading, body text with an inline code span and
    // the literal word TEXT_COLOR, and a fenced code block as the last block.
    const QString page = u"## Quick Help\n\nBody with `inline` and TEXT_COLOR.\n\n```\nblock line\n```\n"_s;
    struct Case
    {
        const char *what;
        bool dark;
        std::function<void(const Rendered &)> check;
    };
    const Case cases[] = {
        {"body colour light", false, [](const Rendered &r) { EXPECT_EQ(r.colour(u"Body with"_s), u"#212529"_s); }},
        {"body colour dark", true, [](const Rendered &r) { EXPECT_EQ(r.colour(u"Body with"_s), u"#ffffff"_s); }},
        {"heading in the text colour", true, [](const Rendered &r) { EXPECT_EQ(r.colour(u"Quick Help"_s), u"#ffffff"_s); }},
        {"body 15 px, heading 19 px", false,
         [](const Rendered &r) {
             EXPECT_EQ(r.pixelSize(u"Body with"_s), 15);
             EXPECT_EQ(r.pixelSize(u"Quick Help"_s), 19);
             EXPECT_EQ(r.block(u"Quick Help"_s).blockFormat().headingLevel(), 2);
         }},
        {"inline code pink, as large as the body, reading on white", false,
         [](const Rendered &r) {
             // The test checks for pink as red above green, and readability as a contrast ratio of
             // at least textContrast.
             const QColor code(r.colour(u"inline"_s));
             EXPECT_GT(code.red(), code.green());
             EXPECT_GE(contrastRatio(code, Qt::white), textContrast);
             EXPECT_EQ(r.pixelSize(u"inline"_s), r.pixelSize(u"Body with"_s));
         }},
        {"inline code pink, reading on dark grounds", true,
         [](const Rendered &r) {
             const QColor code(r.colour(u"inline"_s));
             EXPECT_GT(code.red(), code.green());
             for (const QColor ground : {QColor(0x1e, 0x1e, 0x20), QColor(0x3d, 0x3d, 0x3d)})
                 EXPECT_GE(contrastRatio(code, ground), textContrast) << ground.name().toStdString();
         }},
        {"code block in the text colour in dark, as large as the body", true,
         [](const Rendered &r) {
             EXPECT_EQ(r.colour(u"block line"_s), u"#ffffff"_s);
             EXPECT_EQ(r.pixelSize(u"block line"_s), 15);
         }},
        {"a placeholder word in the text stays literal", false,
         [](const Rendered &r) { EXPECT_TRUE(r.document.toPlainText().contains(u"and TEXT_COLOR."_s)); }},
        {"no empty line after a code block", false,
         [](const Rendered &r) { EXPECT_FALSE(r.block(u"block line"_s).next().isValid()); }},
    };
    // Each case renders the page again in its own theme, and SCOPED_TRACE names the case in any
    // failure.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.check(*render(page, c.dark));
    }
}

// "two" and "three" follow list items with no space below, so they get a top margin of 8. "one"
// follows nothing and keeps the margin Qt gives it.
TEST(QuickHelp, blocksAfterOnesWithoutSpaceBelowGet8PxAbove)
{
    const QString markdown = u"- one\n- two\n- three\n\nAfter the list.\n"_s;
    const auto rendered = render(markdown, false);

    // The same page as Qt lays it out by itself, to compare the first block with.
    QTextDocument plain;
    // Hand-written HTML for the same list gives Qt's default layout. The assertions check the
    // premise that its first block is "one" with a zero bottom margin.
    plain.setHtml(quickHelpPage(u"<ul>\n<li>one</li>\n<li>two</li>\n<li>three</li>\n</ul>\n<p>After the list.</p>\n"_s,
                                false));
    ASSERT_EQ(plain.begin().text(), u"one"_s);
    ASSERT_EQ(plain.begin().blockFormat().bottomMargin(), 0);

    EXPECT_EQ(rendered->block(u"one"_s).blockFormat().topMargin(), plain.begin().blockFormat().topMargin());
    EXPECT_EQ(rendered->block(u"two"_s).blockFormat().topMargin(), 8);
    EXPECT_EQ(rendered->block(u"three"_s).blockFormat().topMargin(), 8);
    // "three" has space below, so the paragraph after the list keeps Qt's own margin.
    EXPECT_GT(rendered->block(u"three"_s).blockFormat().bottomMargin(), 0);
    EXPECT_NE(rendered->block(u"After the list."_s).blockFormat().topMargin(), 8);
}

TEST(QuickHelp, rawHtmlInTheMarkdownIsNotRendered)
{
    const auto rendered = render(u"<b>bold?</b> <a href=\"https://x.example\">link</a>\n\n<script>alert(1)</script>\n"_s,
                                 false);
    EXPECT_EQ(rendered->format(u"bold?"_s).fontWeight(), QFont::Normal);
    EXPECT_FALSE(rendered->format(u"link"_s).isAnchor());
    // Fails only when the plain text holds both the script's call and the literal tag.
    EXPECT_FALSE(rendered->document.toPlainText().contains(u"alert"_s) && rendered->document.toPlainText().contains(u"<script>"_s));
}

// The first render must succeed so that its HTML can serve as the snapshot that every later failed
// render is compared against.
TEST(QuickHelp, aFailureLeavesTheDocumentAsItWas)
{
    QTextDocument document;
    ASSERT_EQ(renderQuickHelp(u"## Before"_s, false, document), std::nullopt);
    const QString before = document.toHtml();

    // 0xD800 is a high surrogate with no low surrogate after it, which makes invalid UTF-16. It is
    // tried both at the end of the text and in the middle.
    const QChar loneSurrogate(char16_t(0xD800));
    for (const QString &text : QStringList{u"## After "_s + loneSurrogate, u"## After "_s + loneSurrogate + u" more"_s}) {
        const auto error = renderQuickHelp(text, false, document);
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->isEmpty());
        EXPECT_EQ(document.toHtml(), before);
    }
}

} // namespace
