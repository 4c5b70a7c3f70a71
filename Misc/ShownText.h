#pragma once

#include <QString>
#include <QStringView>

namespace tarn {

// How a text that came from a profile, a file or a server is shown to the user: every control, format (bidi
// overrides, zero-width marks), line and paragraph separator character written as <U+XXXX>, so that nothing in it
// hides, starts another line or turns the text around. Everything else stays as it is.
QString shownText(QStringView text);

// shownText() of `text` inside a first-strong isolate, so that one field's direction cannot reorder the text around
// it (a user name written right to left does not swap the host and port beside it).
QString isolatedText(QStringView text);

} // namespace tarn
