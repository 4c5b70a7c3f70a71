/*
 * Looks up the catalogue's texts in a strings table and fills in their placeholders. One
 * SharedTexts instance, built on first use over the embedded table folder, caches each key's text
 * the first time it is requested. localized goes by the key's compile-time index, while
 * localizedKey first searches the catalogue for a key given at run time. formatted, counted and
 * withoutMnemonic then work on the texts once they have been looked up.
 */
#include "TarnTunnel/model/Localized.h"

#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <mutex>

namespace tarn {

namespace {

constexpr char tableName[] = "tarn";
constexpr char sourceLanguage[] = "en";

// The application's table, one cached text per key; each text is looked up once, under its own guard.
class SharedTexts
{
public:
    // A separate once-flag per index lets different keys be looked up on different threads, while
    // the mutex serialises use of the single translator. Once a key's flag has completed, its
    // m_texts slot is only read.
    QString text(std::size_t index)
    {
        std::call_once(m_once[index], [this, index] {
            const QMutexLocker lock(&m_tableMutex);
            m_texts[index] = m_table.text(textKeys[index]);
        });
        return m_texts[index];
    }

private:
    static constexpr std::size_t count = std::size(textKeys);

    QMutex m_tableMutex;
    TextTable m_table{QLatin1String(textTableFolder)};
    std::array<std::once_flag, count> m_once;
    std::array<QString, count> m_texts;
};

SharedTexts &sharedTexts()
{
    static SharedTexts texts;
    return texts;
}

} // namespace

TextTable::TextTable(const QString &folder, const QLocale &locale)
{
    // Like the bundle's development region: a user whose languages have no table reads English, not keys.
    const QString name = QLatin1String(tableName);
    const QString prefix = QStringLiteral("_");
    if (!m_translator.load(locale, name, prefix, folder))
        (void)m_translator.load(name + prefix + QLatin1String(sourceLanguage), folder);
}

QString TextTable::text(const char *key) const
{
    const QString text = m_translator.translate(nullptr, key);
    return text.isEmpty() ? QString::fromUtf8(key) : text;
}

QString localized(TextKey key)
{
    return sharedTexts().text(key.index());
}

QString localizedKey(const char *key)
{
    const std::string_view wanted(key);
    // A linear scan of the catalogue. A key that is not in it bypasses the cache and reads as
    // itself.
    for (std::size_t i = 0; i < std::size(textKeys); ++i) {
        if (std::string_view(textKeys[i]) == wanted)
            return sharedTexts().text(i);
    }
    return QString::fromUtf8(key);
}

QString formatted(const QString &format, std::initializer_list<TextArgument> arguments)
{
    QString result;
    result.reserve(format.size());
    auto next = arguments.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A "%" at the end of the format has no following character and is copied as it stands.
        const QChar following = i + 1 < format.size() ? format.at(i + 1) : QChar();
        if (c != u'%' || following.isNull()) {
            result += c;
        } else if (following == u'%') {
            result += u'%';
            ++i;
        } else if ((following == u'@' || following == u'd') && next != arguments.end()) {
            result += next->text();
            ++next;
            ++i;
        } else {
            result += c;
        }
    }
    return result;
}

QString counted(qint64 count, TextKey singular, TextKey plural)
{
    // A count of 1 takes the singular; 0 and negative counts take the plural.
    return formatted(localized(count == 1 ? singular : plural), {count});
}

QString withoutMnemonic(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the "&" and copies the next character, so "&&" yields one "&" and "P&in" yields
        // "Pin"; a trailing "&" is kept.
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        result += text.at(i);
    }
    return result;
}

} // namespace tarn
