#include "Misc/ShownText.h"

#include "Misc/CharacterSet.h"

#include <QStringList>

namespace tarn {

namespace {

// The format characters written out: those that reorder or reshape the text around them, or hide part of it.
// The other format characters are parts of ordinary writing and stay.
bool isDisruptiveFormat(char32_t c)
{
    return c == 0x061C                      // arabic letter mark
           || c == 0x200E || c == 0x200F    // left-to-right and right-to-left marks
           || (c >= 0x202A && c <= 0x202E)  // embeddings, pop, overrides
           || (c >= 0x2066 && c <= 0x2069)  // isolates and their pop
           || (c >= 0x206A && c <= 0x206F)  // deprecated shaping and swapping controls
           || (c >= 0xFFF9 && c <= 0xFFFB); // interlinear annotations, which hide what they enclose
}

bool isHidden(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Other_Format:
        return isDisruptiveFormat(c);
    default:
        return false;
    }
}

} // namespace

QString shownText(QStringView text)
{
    QString shown;
    bool changed = false;
    for (qsizetype i = 0; i < text.size();) {
        const char32_t c = scalarAt(text, i);
        const qsizetype length = c > 0xFFFF ? 2 : 1;
        if (isHidden(c)) {
            if (!changed) {
                // Most texts hold nothing to replace: only those that do are copied.
                shown.reserve(text.size() + 16);
                shown.append(text.first(i));
                changed = true;
            }
            shown += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        } else if (changed) {
            shown.append(text.sliced(i, length));
        }
        i += length;
    }
    return changed ? shown : text.toString();
}

QString isolatedText(QStringView text)
{
    constexpr char16_t firstStrongIsolate = 0x2068;
    constexpr char16_t popDirectionalIsolate = 0x2069;
    return QChar(firstStrongIsolate) + shownText(text) + QChar(popDirectionalIsolate);
}

QString shownLines(QStringView text)
{
    QStringList lines;
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        lines.append(shownText(text.sliced(start, end - start)));
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    while (!lines.isEmpty() && lines.constFirst().isEmpty())
        lines.removeFirst();
    return lines.join(u'\n');
}

} // namespace tarn
