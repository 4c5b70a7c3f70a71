/*
 * Parses stored text back into URLs and UUIDs; values that are not text, and text that fails to
 * parse, give nothing.
 */
#include "CoreDataExt/QueryableAttribute.h"

namespace tarn::coredata {

std::optional<QUrl> AttributeTraits<QUrl>::valueFromNative(const Value &native)
{
    const auto *text = std::get_if<QString>(&native);
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    return url.isValid() && !url.isEmpty() ? std::optional<QUrl>(url) : std::nullopt;
}

std::optional<QUuid> AttributeTraits<QUuid>::valueFromNative(const Value &native)
{
    const auto *text = std::get_if<QString>(&native);
    if (!text)
        return std::nullopt;
    // A failed parse yields the null UUID, so a stored null UUID also reads as nothing.
    const QUuid uuid = QUuid::fromString(text->toLower());
    return uuid.isNull() ? std::nullopt : std::optional<QUuid>(uuid);
}

} // namespace tarn::coredata
