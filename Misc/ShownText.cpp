#include "Misc/ShownText.h"

#include "Misc/CharacterSet.h"

namespace tarn {

namespace {

bool isHidden(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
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

} // namespace tarn
