/*
 * Builds the ssh option catalogue from two property lists. readFile loads each file's bytes and
 * readList parses them with readPropertyList. fromPropertyLists then checks the shape of each root
 * before it fills m_options from OptionsInfo, and m_groups together with m_knownOptions from
 * OptionGroups. The two lists are handled independently, so a broken one empties only what it
 * feeds. makeOption turns one option's dict into an Option and keeps the default for any field
 * whose value is missing or of the wrong type.
 */
#include "TarnTunnel/model/SSHClientConfig.h"

#include "TarnTunnel/model/PropertyList.h"

#include <QFile>
#include <QStringDecoder>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace tarn {

namespace {

bool isString(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

bool isDict(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantMap;
}

// An array whose every element is a string; nothing for any other value.
std::optional<QStringList> stringArray(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList strings;
    for (const QVariant &element : value.toList()) {
        if (!isString(element))
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

std::optional<QVariant> readList(const std::optional<QByteArray> &bytes)
{
    // A missing file and unparsable bytes both give nothing here, and the parser's error text is
    // dropped.
    return bytes ? readPropertyList(*bytes) : std::nullopt;
}

std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

SSHClientConfig::Option makeOption(const QString &name, const QVariantMap &info)
{
    using ValueType = SSHClientConfig::ValueType;
    SSHClientConfig::Option option;
    option.name = name;

    const QVariant type = info.value(QStringLiteral("type"));
    // Only the exact strings "choice" and "integer" change the type. Any other text, or a value
    // that is not a string, leaves the string default.
    if (isString(type) && type.toString() == u"choice")
        option.type = ValueType::choice;
    else if (isString(type) && type.toString() == u"integer")
        option.type = ValueType::integer;

    // Help is UTF-8 bytes; a string, or bytes that do not decode, mean no help.
    const QVariant help = info.value(QStringLiteral("help"));
    if (help.typeId() == QMetaType::QByteArray) {
        // The Stateless flag makes an incomplete sequence at the end count as an error instead of
        // being held back for a further call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(help.toByteArray());
        if (!decoder.hasError())
            option.helpContent = text;
    }

    // A candidates array with even one non-string element leaves candidateValues empty rather than
    // partly filled.
    option.candidateValues = stringArray(info.value(QStringLiteral("candidates")));

    const QVariant strict = info.value(QStringLiteral("strict"));
    // Only a stored boolean true sets strict. The string "true" or the integer 1 leaves it false.
    option.strict = strict.typeId() == QMetaType::Bool && strict.toBool();
    return option;
}

} // namespace

const SSHClientConfig &SSHClientConfig::shared()
{
    // A function-local static is initialised once, and C++ makes concurrent first calls wait for
    // that one initialisation.
    static const SSHClientConfig config = load(QLatin1String(resourceFolder));
    return config;
}

SSHClientConfig SSHClientConfig::load(const QString &folder)
{
    return fromPropertyLists(readFile(folder + QStringLiteral("/OptionsInfo.plist")),
                             readFile(folder + QStringLiteral("/OptionGroups.plist")));
}

SSHClientConfig SSHClientConfig::fromPropertyLists(const std::optional<QByteArray> &optionsInfo,
                                                   const std::optional<QByteArray> &optionGroups)
{
    SSHClientConfig config;

    // The shape is judged on the whole root: one entry that is not a dict makes the whole list malformed.
    if (const std::optional<QVariant> root = readList(optionsInfo); root && isDict(*root)) {
        const QVariantMap entries = root->toMap();
        if (std::all_of(entries.cbegin(), entries.cend(), isDict)) {
            for (auto it = entries.cbegin(); it != entries.cend(); ++it)
                config.m_options.insert(it.key(), makeOption(it.key(), it.value().toMap()));
        }
    }

    // Likewise one element that is not a dict empties the groups; a dict with a missing or mistyped key only drops
    // its own group.
    if (const std::optional<QVariant> root = readList(optionGroups); root && root->typeId() == QMetaType::QVariantList) {
        const QVariantList elements = root->toList();
        if (std::all_of(elements.cbegin(), elements.cend(), isDict)) {
            for (const QVariant &element : elements) {
                const QVariantMap group = element.toMap();
                const QVariant name = group.value(QStringLiteral("name"));
                const std::optional<QStringList> options = stringArray(group.value(QStringLiteral("options")));
                if (!isString(name) || !options)
                    continue;
                config.m_groups.append(Group{name.toString(), *options});
                // The lists are appended as they are, so groups listing [A, B] and [B, C] give A,
                // B, B, C.
                config.m_knownOptions.append(*options);
            }
        }
    }
    return config;
}

} // namespace tarn
