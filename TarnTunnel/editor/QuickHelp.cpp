#include "TarnTunnel/editor/QuickHelp.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <cmark.h>

#include <cstdlib>

namespace tarn {

namespace {

// Qt's HTML import reads a subset of CSS: a custom property makes it drop the whole sheet, and it ignores rem, em,
// percentages and `inherit`, so every size is in px and the code blocks name the text colour themselves.
constexpr char16_t pageTemplate[] = uR"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, shrink-to-fit=no, user-scalable=no">
<meta name="description" content="">
<meta name="author" content="">
<link rel="icon" href="favicon.ico">
<title>Quick Help</title>
<style type="text/css">
html { font-family: sans-serif; line-height: 1.1; display: block; }
body { font-family: Lato, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; font-size: BODY_FONTSIZE; font-weight: 400; line-height: 1.1; color: TEXT_COLOR; text-align: left; }
h1, h2, h3, h4, h5, h6 { font-weight: 500; line-height: 1.2; }
h1 { font-size: H1_FONTSIZE; }
h2 { font-size: H2_FONTSIZE; }
dt { font-weight: 700; }
pre, code { font-family: "Liberation Mono", "DejaVu Sans Mono", "Courier New", monospace; font-size: MONOSPACE_FONTSIZE; }
pre { overflow: auto; display: block; color: TEXT_COLOR; }
code { color: CODE_COLOR; word-wrap: break-word; }
pre code { color: TEXT_COLOR; word-break: normal; }
</style>
</head>
<body>
MARKDOWN_BODY
</body>
</html>
)";

constexpr qreal paragraphSpacing = 8;

QString fillTemplate(bool dark)
{
    QString page = QString::fromUtf16(pageTemplate);
    page.replace(QStringLiteral("TEXT_COLOR"), dark ? QStringLiteral("#fff") : QStringLiteral("#212529"));
    // Pink that reads as text on white, and on dark grounds up to a mid grey.
    page.replace(QStringLiteral("CODE_COLOR"), dark ? QStringLiteral("#ff8cc6") : QStringLiteral("#c2185b"));
    page.replace(QStringLiteral("BODY_FONTSIZE"), QStringLiteral("15px"));
    page.replace(QStringLiteral("H1_FONTSIZE"), QStringLiteral("30px"));
    page.replace(QStringLiteral("H2_FONTSIZE"), QStringLiteral("19px"));
    // Code as large as the text around it: it is what the user types.
    page.replace(QStringLiteral("MONOSPACE_FONTSIZE"), QStringLiteral("15px"));
    return page;
}

std::optional<QString> markdownToHtml(const QString &markdown, QString &html)
{
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(markdown);
    if (encoder.hasError())
        return QStringLiteral("The help text is not valid Unicode.");
    cmark_node *document = cmark_parse_document(bytes.constData(), size_t(bytes.size()), CMARK_OPT_DEFAULT);
    if (!document)
        return QStringLiteral("The help text could not be read as Markdown.");
    char *rendered = cmark_render_html(document, CMARK_OPT_DEFAULT);
    cmark_node_free(document);
    if (!rendered)
        return QStringLiteral("The help text could not be turned into HTML.");
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    html = decoder.decode(QByteArrayView(rendered));
    std::free(rendered);
    if (decoder.hasError())
        return QStringLiteral("The help page is not valid UTF-8.");
    return std::nullopt;
}

// Qt's import keeps its own relative size on headings next to the page's size in px, and the relative one wins:
// the page's size is the one meant.
void keepPageFontSizes(QTextCursor &cursor, const QTextBlock &block)
{
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        QTextCharFormat format = fragment.charFormat();
        if (!format.hasProperty(QTextFormat::FontPixelSize) || !format.hasProperty(QTextFormat::FontSizeAdjustment))
            continue;
        format.clearProperty(QTextFormat::FontSizeAdjustment);
        cursor.setPosition(fragment.position());
        cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
        cursor.setCharFormat(format);
    }
}

// Qt puts no space between list items: a block that follows one without space below gets 8 px above, except the
// first block of the page.
void spaceParagraphs(QTextDocument &document)
{
    bool previousHasSpaceAfter = true;
    QTextCursor cursor(&document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        keepPageFontSizes(cursor, block);
        QTextBlockFormat format = block.blockFormat();
        if (!previousHasSpaceAfter) {
            format.setTopMargin(paragraphSpacing);
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
        previousHasSpaceAfter = format.bottomMargin() > 0;
    }
}

} // namespace

QString quickHelpPage(const QString &bodyHtml, bool dark)
{
    // The body goes in last, so that a help text naming a placeholder shows it as written.
    QString page = fillTemplate(dark);
    const qsizetype at = page.indexOf(u"MARKDOWN_BODY");
    page.replace(at, qsizetype(sizeof "MARKDOWN_BODY" - 1), bodyHtml);
    return page;
}

std::optional<QString> renderQuickHelp(const QString &markdown, bool dark, QTextDocument &document)
{
    QString body;
    if (auto error = markdownToHtml(markdown, body))
        return error;
    // Qt keeps the line feed that ends a code block as an empty line of its own.
    body.replace(QStringLiteral("\n</code></pre>"), QStringLiteral("</code></pre>"));
    document.setHtml(quickHelpPage(body, dark));
    spaceParagraphs(document);
    return std::nullopt;
}

} // namespace tarn
