#pragma once

#include <QString>

#include <optional>

class QTextDocument;

namespace tarn {

// Renders the Markdown help of the options editor into `document`: cmark's HTML (raw HTML in the Markdown is left
// out) inside the help page, with the text colour of the light or dark appearance, then 8 px above every block that
// follows a block without space below it. On failure (cmark fails, the text is not valid UTF-16/UTF-8) the reason is
// returned and the document is left as it was.
std::optional<QString> renderQuickHelp(const QString &markdown, bool dark, QTextDocument &document);

// The help page around `bodyHtml`, for the light or the dark appearance.
QString quickHelpPage(const QString &bodyHtml, bool dark);

} // namespace tarn
