#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace tarn {

// The information dictionary of one program: what the build fixes about it (identifier, versions) plus the
// entries a program adds at start-up (help addresses and the like). Lookups give nothing for a missing key or a
// value that is not text.
class Bundle
{
public:
    static constexpr char identifierKey[] = "CFBundleIdentifier";
    static constexpr char nameKey[] = "CFBundleName";
    static constexpr char versionKey[] = "CFBundleVersion";
    static constexpr char shortVersionKey[] = "CFBundleShortVersionString";
    // The application's release date and copyright line, present only when the build names them.
    static constexpr char releaseDateKey[] = "TnReleaseDate";
    static constexpr char copyrightKey[] = "NSHumanReadableCopyright";

    explicit Bundle(QVariantMap info = {});

    // The application's and the helper's dictionaries as the build made them.
    static Bundle application();
    static Bundle helper();

    // The running program's bundle: the application's unless main() installed another one.
    static Bundle main();
    static void setMain(const Bundle &bundle);

    const QVariantMap &infoDictionary() const { return m_info; }
    void setValue(const QString &key, const QVariant &value) { m_info.insert(key, value); }

    std::optional<QString> string(const QString &key) const;
    std::optional<QString> bundleIdentifier() const { return string(QLatin1String(identifierKey)); }
    std::optional<QString> bundleVersion() const { return string(QLatin1String(versionKey)); }
    std::optional<QString> shortVersionString() const { return string(QLatin1String(shortVersionKey)); }

    // The text under `key` parsed as a URL; nothing when it is missing, not text, or not a valid URL.
    std::optional<QUrl> url(const QString &forInfoDictionaryKey) const;

private:
    QVariantMap m_info;
};

} // namespace tarn
