#include "Bundle.h"

#include "Misc/BundleConstants.h"

#include <QMutex>

namespace tarn {

namespace {

QVariantMap bundleInfo(const char *identifier, const char *name)
{
    return {
        {QLatin1String(Bundle::identifierKey), QString::fromLatin1(identifier)},
        {QLatin1String(Bundle::nameKey), QString::fromLatin1(name)},
        {QLatin1String(Bundle::versionKey), QString::fromLatin1(bundle::buildNumber)},
        {QLatin1String(Bundle::shortVersionKey), QString::fromLatin1(bundle::shortVersion)},
    };
}

QMutex mainBundleMutex;

Bundle &mainBundleStorage()
{
    // Built from application() on first use; the function-local static makes that first build
    // happen only once, even across threads.
    static Bundle bundle = Bundle::application();
    return bundle;
}

} // namespace

Bundle::Bundle(QVariantMap info)
    : m_info(std::move(info))
{
}

Bundle Bundle::application()
{
    QVariantMap info = bundleInfo(bundle::applicationIdentifier, bundle::applicationName);
    if (const QString date = QString::fromUtf8(bundle::releaseDate); !date.isEmpty())
        info.insert(QLatin1String(releaseDateKey), date);
    if (const QString copyright = QString::fromUtf8(bundle::copyright); !copyright.isEmpty())
        info.insert(QLatin1String(copyrightKey), copyright);
    return Bundle(std::move(info));
}

Bundle Bundle::helper()
{
    return Bundle(bundleInfo(bundle::helperIdentifier, bundle::helperName));
}

Bundle Bundle::main()
{
    QMutexLocker lock(&mainBundleMutex);
    return mainBundleStorage();
}

void Bundle::setMain(const Bundle &bundle)
{
    QMutexLocker lock(&mainBundleMutex);
    mainBundleStorage() = bundle;
}

std::optional<QString> Bundle::string(const QString &key) const
{
    const auto it = m_info.constFind(key);
    // A value of any other type, even one that converts to text such as a number, counts as
    // missing.
    if (it == m_info.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<QUrl> Bundle::url(const QString &forInfoDictionaryKey) const
{
    const auto text = string(forInfoDictionaryKey);
    if (!text)
        return std::nullopt;
    QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace tarn
