#include "Misc/ShownText.h"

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
    // Most texts hold nothing to replace: hand them back without building a copy scalar by scalar.
    bool clean = true;
    for (const char32_t c : text.toUcs4()) {
        if (isHidden(c)) {
            clean = false;
            break;
        }
    }
    if (clean)
        return text.toString();

    QString shown;
    shown.reserve(text.size() + 16);
    for (const char32_t c : text.toUcs4()) {
        if (isHidden(c))
            shown += QStringLiteral("<U+%1>").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown;
}

QString isolatedText(QStringView text)
{
    constexpr char16_t firstStrongIsolate = 0x2068;
    constexpr char16_t popDirectionalIsolate = 0x2069;
    return QChar(firstStrongIsolate) + shownText(text) + QChar(popDirectionalIsolate);
}

} // namespace tarn
