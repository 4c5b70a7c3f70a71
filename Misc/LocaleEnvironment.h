#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace tarn {

// The user's locale as the environment sets it for character handling (LC_ALL, else LC_CTYPE, else LANG), without
// its codeset and modifier: "de_CH" for "de_CH.UTF-8@euro"; "C" when none is set.
QString currentLocaleIdentifier();

// Language and region joined by "_" when the identifier names both ("de_CH", "de-CH", "zh_Hans_CN" gives zh_CN);
// otherwise the identifier unchanged ("de", "C").
QString posixIdentifier(const QString &localeIdentifier);

// Whether the C library accepts `name` for LC_CTYPE. Probes without touching the process's locale, which other
// threads may be reading.
bool isSupportedCTypeLocale(const QString &name);

// The locale variables for a child process: {"LANG": "<posix identifier>.<encoding>"} when the C library knows that
// locale, else {"LC_CTYPE": encoding} when it knows the encoding alone, else nothing.
std::optional<QMap<QString, QString>> localeEnvironment(const QString &localeIdentifier, const QString &encoding);

} // namespace tarn
