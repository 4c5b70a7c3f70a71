#pragma once

#include <QString>
#include <QStringView>

namespace tarn {

// How a text that came from a profile, a file or a server is shown to the user: every control character, every
// format character that reorders the text around it (bidi embeddings, overrides, isolates and the marks used alone),
// the deprecated format controls and interlinear annotations, and the line and paragraph separators are written as
// <U+XXXX>, so that nothing in it starts another line, hides or turns the text around. Everything else stays as it
// is, the joiners and the other format characters that ordinary writing needs (ZWNJ in Persian, ZWJ in emoji
// sequences, the tag characters of subdivision flags, soft hyphens) among them.
QString shownText(QStringView text);

// shownText() of `text` inside a first-strong isolate, so that one field's direction cannot reorder the text around
// it (a user name written right to left does not swap the host and port beside it). Each outside field that is
// shown within a sentence of the program's own goes in this way.
QString isolatedText(QStringView text);

// shownText() for a text of several lines, such as what ssh wrote: each line without its line end (LF, CR LF or a
// lone CR), blank lines at either end left out, the lines joined with a line feed of the program's own.
QString shownLines(QStringView text);

} // namespace tarn
