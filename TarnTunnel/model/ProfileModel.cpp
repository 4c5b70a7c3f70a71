/*
 * Builds the object model of profiles, forwardings and tags, and the helpers through which the
 * entity classes read and write their stored values. The stored helpers turn raw values into
 * texts, numbers, uuids and text dictionaries; a dictionary may be stored either as a map or in
 * the older archived form of JSON bytes. Derived keys expose each class's getters and setters
 * under names of their own. They convert through toValue() and fromValue() and list the stored
 * keys they follow. makeModel() declares the three entities with their attributes, defaults and
 * relationships, and profileModel() hands out one shared instance built on first use.
 */
#include "TarnTunnel/model/ProfileModel.h"

#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/Tag.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <type_traits>

namespace tarn {

using ostore::AttrType;
using ostore::DeleteRule;
using ostore::DerivedKey;
using ostore::ManagedObject;
using ostore::Value;

namespace stored {

QString text(const ManagedObject &object, const QString &key)
{
    // Any value that is not a text, null included, reads as a null QString.
    const Value value = object.value(key);
    const auto *text = std::get_if<QString>(&value);
    return text ? *text : QString();
}

void setText(ManagedObject &object, const QString &key, const QString &text)
{
    // A null QString clears the value, while an empty but non-null one is stored as an empty text.
    object.setValue(key, text.isNull() ? Value() : Value(text));
}

qint64 integer(const ManagedObject &object, const QString &key)
{
    // A missing or non-numeric value reads as 0.
    return qint64(ostore::numberOf(object.value(key)).value_or(0));
}

bool boolean(const ManagedObject &object, const QString &key)
{
    // Any nonzero number is true; a missing or non-numeric value is false.
    return ostore::numberOf(object.value(key)).value_or(0) != 0;
}

std::optional<QUuid> uuid(const ManagedObject &object, const QString &key)
{
    // Only a stored QUuid counts; any other value gives nothing.
    const Value value = object.value(key);
    if (const auto *uuid = std::get_if<QUuid>(&value))
        return *uuid;
    return std::nullopt;
}

namespace {

// Keeps texts as they are and writes whole numbers and doubles as text; any other kind of value is
// dropped. allTexts reports whether every value was already a text. Example: {"Port": 22, "User":
// "x"} gives {"Port": "22", "User": "x"} with allTexts false.
TextDictionary texts(const QVariantMap &map, bool *allTexts = nullptr)
{
    TextDictionary dictionary;
    bool onlyTexts = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant &v = it.value();
        switch (v.typeId()) {
        case QMetaType::QString:
            dictionary.insert(it.key(), v.toString());
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            dictionary.insert(it.key(), v.toString());
            onlyTexts = false;
            break;
        case QMetaType::Double:
            // FloatingPointShortest writes the fewest digits that read back to the same double, so
            // 0.5 becomes "0.5".
            dictionary.insert(it.key(), QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest));
            onlyTexts = false;
            break;
        default:
            onlyTexts = false;
            break;
        }
    }
    if (allTexts)
        *allTexts = onlyTexts;
    return dictionary;
}

// The older archived form of a dictionary: its JSON bytes.
std::optional<QVariantMap> unarchived(const QByteArray &data)
{
    // Bytes that are not JSON, or JSON whose top level is not an object, give nothing.
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    return document.object().toVariantMap();
}

} // namespace

TextDictionary textDictionary(const Value &value)
{
    // A map or readable archived bytes give the dictionary; unreadable bytes or any other value
    // give an empty one.
    if (const auto *map = std::get_if<QVariantMap>(&value))
        return texts(*map);
    if (const auto *data = std::get_if<QByteArray>(&value)) {
        if (const auto map = unarchived(*data))
            return texts(*map);
    }
    return {};
}

Value dictionaryValue(const TextDictionary &dictionary)
{
    // Each text goes into the map as a QVariant string, the form that textDictionary() reads
    // first.
    QVariantMap map;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

std::optional<QString> entry(const TextDictionary &dictionary, const QString &key)
{
    const auto it = dictionary.constFind(key);
    // A present key with an empty text still gives a value, which tells it apart from an absent
    // key.
    return it == dictionary.cend() ? std::nullopt : std::optional<QString>(*it);
}

// Reads like textDictionary(), but on an inserted, unsaved object it also rewrites the stored form
// as a map: null becomes an empty map, and archived bytes whose values are all texts become the
// same entries as a map.
TextDictionary settledDictionary(ManagedObject &object, const QString &key)
{
    const Value value = object.value(key);
    // Only an unsaved object is settled by a read. A saved one waits for a change of its own: the read's write
    // would be an unsaved change in this context (the view's, for one), which outranks in every merge what
    // another context (the editor's) saves, so the options saved there would never be seen here.
    const bool settles = object.isInserted();
    // On a saved object a null value reads as an empty dictionary and stays null in the store.
    if (ostore::isNull(value)) {
        if (settles)
            object.setValue(key, QVariantMap());
        return {};
    }
    if (const auto *data = std::get_if<QByteArray>(&value)) {
        if (const auto map = unarchived(*data)) {
            bool allTexts = false;
            const TextDictionary dictionary = texts(*map, &allTexts);
            // Bytes holding numbers or other values are left as they are, so that the rewrite
            // never stores a converted or dropped value.
            if (allTexts && settles)
                object.setValue(key, dictionaryValue(dictionary));
            return dictionary;
        }
    }
    // A stored map, unreadable bytes or any other value is returned through textDictionary()
    // without a write.
    return textDictionary(value);
}

} // namespace stored

namespace {

// Conversions between the types of the entity classes and the values that value()/setValue() carry.
Value toValue(bool b) { return b; }
// Integers and enumerations both go in as qint64.
Value toValue(int i) { return qint64(i); }
Value toValue(const QString &s) { return s; }
// An absent optional text stores a null value, not an empty text.
Value toValue(const std::optional<QString> &s) { return s ? Value(*s) : Value(); }
Value toValue(const TextDictionary &d) { return stored::dictionaryValue(d); }
// A list of texts is stored as a QVariantList, which fromValue<QStringList> reads back.
Value toValue(const QStringList &list)
{
    QVariantList variants;
    for (const QString &s : list)
        variants.append(s);
    return variants;
}
template<class E>
    requires std::is_enum_v<E>
Value toValue(E e)
{
    return qint64(e);
}

// Picks the conversion from the setter's argument type at compile time. The reading rules match
// the stored helpers: a missing number reads as 0, a non-text reads as a null text, and a non-text
// optional reads as empty.
template<class T>
T fromValue(const Value &value)
{
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return ostore::numberOf(value).value_or(0) != 0;
    } else if constexpr (std::is_same_v<U, int> || std::is_enum_v<U>) {
        // An enumeration is cast straight from the stored number; for example, 2 becomes the
        // enumerator whose value is 2.
        return U(qint64(ostore::numberOf(value).value_or(0)));
    } else if constexpr (std::is_same_v<U, QString>) {
        const auto *s = std::get_if<QString>(&value);
        return s ? *s : QString();
    } else if constexpr (std::is_same_v<U, std::optional<QString>>) {
        const auto *s = std::get_if<QString>(&value);
        return s ? std::optional<QString>(*s) : std::nullopt;
    } else if constexpr (std::is_same_v<U, TextDictionary>) {
        return stored::textDictionary(value);
    } else if constexpr (std::is_same_v<U, QStringList>) {
        QStringList list;
        // Each element is converted with QVariant::toString(); a value that is not a list gives an
        // empty list.
        if (const auto *variants = std::get_if<QVariantList>(&value)) {
            for (const QVariant &v : *variants)
                list.append(v.toString());
        }
        return list;
    }
}

// Gives the argument type of a setter passed as a pointer to a non-const member function that
// returns void and takes one parameter. Reference and const are stripped, so fromValue gets the
// plain type.
template<class T>
struct ArgumentOf;
template<class C, class A>
struct ArgumentOf<void (C::*)(A)>
{
    using type = std::remove_cvref_t<A>;
};

// A key of `Object` reached through its getter and, unless it is read-only, its setter.
template<class Object, class Getter, class Setter = std::nullptr_t>
DerivedKey derivedKey(const QString &name, QStringList dependsOn, Getter get, Setter set = nullptr)
{
    DerivedKey key;
    key.name = name;
    key.dependsOn = std::move(dependsOn);
    // A getter callable without arguments, such as the builtinTermTypes lambda, ignores the
    // object; any other getter is a member pointer called on the object.
    key.get = [get]([[maybe_unused]] const ManagedObject &o) {
        if constexpr (std::is_invocable_v<Getter>) {
            return toValue(get());
        } else {
            // Reading safeOptions settles the stored dictionary, as the getter does when called directly.
            return toValue((const_cast<Object &>(static_cast<const Object &>(o)).*get)());
        }
    };
    // Read-only keys get no set function. For the others, the incoming value is converted to the
    // setter's argument type before the call.
    if constexpr (!std::is_same_v<Setter, std::nullptr_t>) {
        using Argument = typename ArgumentOf<Setter>::type;
        key.set = [set](ManagedObject &o, const Value &v) { (static_cast<Object &>(o).*set)(fromValue<Argument>(v)); };
    }
    return key;
}

// Each derived key names the stored keys it follows: the ssh options follow options, the terminal
// settings follow shellOptions, the transfer histories follow the info dictionary and pinned
// follows priority. Example: currentLogFilePath lists logFilePath and name, while builtinTermTypes
// lists nothing.
void addProfileKeys(ostore::EntityDesc &entity)
{
    const QStringList options{key::options};
    const QStringList shell{key::shellOptions};
    const QStringList info{key::infoDictionary};
    using P = Profile;
    entity.derived(derivedKey<P>(key::pinned, {key::priority}, &P::pinned, &P::setPinned))
        .derived(derivedKey<P>(QStringLiteral("safeOptions"), options, &P::safeOptions, &P::setSafeOptions))
        .derived(derivedKey<P>(QStringLiteral("addressFamily"), options, &P::addressFamily, &P::setAddressFamily))
        .derived(derivedKey<P>(QStringLiteral("addressFamilyType"), options, &P::addressFamilyType,
                               &P::setAddressFamilyType))
        .derived(derivedKey<P>(QStringLiteral("bindAddress"), options, &P::bindAddress, &P::setBindAddress))
        .derived(derivedKey<P>(QStringLiteral("identityFile"), options, &P::identityFile, &P::setIdentityFile))
        .derived(derivedKey<P>(QStringLiteral("proxyJump"), options, &P::proxyJump, &P::setProxyJump))
        .derived(derivedKey<P>(QStringLiteral("remoteCommand"), options, &P::remoteCommand, &P::setRemoteCommand))
        .derived(derivedKey<P>(QStringLiteral("compression"), options, &P::compression, &P::setCompression))
        .derived(derivedKey<P>(QStringLiteral("userNotification"), options, &P::userNotification,
                               &P::setUserNotification))
        .derived(derivedKey<P>(QStringLiteral("forwardAgent"), options, &P::forwardAgent, &P::setForwardAgent))
        .derived(derivedKey<P>(QStringLiteral("logLevel"), options, &P::logLevel, &P::setLogLevel))
        .derived(derivedKey<P>(QStringLiteral("logLevelLabel"), options, &P::logLevelLabel, &P::setLogLevelLabel))
        .derived(derivedKey<P>(QStringLiteral("currentLogFilePath"), {key::logFilePath, key::name},
                               &P::currentLogFilePath))
        .derived(derivedKey<P>(QStringLiteral("tagNames"), {key::tags}, &P::tagNames))
        .derived(derivedKey<P>(QStringLiteral("declareTerminalAs"), shell, &P::declareTerminalAs,
                               &P::setDeclareTerminalAs))
        .derived(derivedKey<P>(QStringLiteral("iconName"), shell, &P::iconName, &P::setIconName))
        .derived(derivedKey<P>(QStringLiteral("closeOnExitTag"), shell, &P::closeOnExitTag, &P::setCloseOnExitTag))
        .derived(derivedKey<P>(QStringLiteral("deleteSendsControlH"), shell, &P::deleteSendsControlH,
                               &P::setDeleteSendsControlH))
        .derived(derivedKey<P>(QStringLiteral("allowApplicationKeypad"), shell, &P::allowApplicationKeypad,
                               &P::setAllowApplicationKeypad))
        .derived(derivedKey<P>(QStringLiteral("shouldSetLocale"), shell, &P::shouldSetLocale,
                               &P::setShouldSetLocale))
        .derived(derivedKey<P>(QStringLiteral("isDefaultProfile"), shell, &P::isDefaultProfile,
                               &P::setIsDefaultProfile))
        .derived(derivedKey<P>(QStringLiteral("workingDirectory"), shell, &P::workingDirectory,
                               &P::setWorkingDirectory))
        .derived(derivedKey<P>(QStringLiteral("runCommand"), shell, &P::runCommand, &P::setRunCommand))
        .derived(derivedKey<P>(QStringLiteral("runCommandInsideShell"), shell, &P::runCommandInsideShell,
                               &P::setRunCommandInsideShell))
        .derived(derivedKey<P>(QStringLiteral("isLocalShell"), {key::address}, &P::isLocalShell))
        .derived(derivedKey<P>(QStringLiteral("ordinaryUploadHistory"), info, &P::ordinaryUploadHistory,
                               &P::setOrdinaryUploadHistory))
        .derived(derivedKey<P>(QStringLiteral("ordinaryDownloadHistory"), info, &P::ordinaryDownloadHistory,
                               &P::setOrdinaryDownloadHistory))
        .derived(derivedKey<P>(QStringLiteral("builtinTermTypes"), {}, [] { return Profile::builtinTermTypes(); }));
}

std::shared_ptr<ostore::Model> makeModel()
{
    // Every attribute is optional, as a value imported from outside may be missing. The defaults are what a new
    // object starts with and what a value missing from the file reads as; the classes read any other missing number
    // as 0.
    auto model = std::make_shared<ostore::Model>(profileModelVersion);
    // Each attribute gives its name, type, optional flag and default, so a new profile starts with
    // port 22 and 999 retry attempts. Forwardings are deleted with their profile (Cascade), while
    // deleting a profile only unlinks its tags (Nullify).
    auto &profile = model->entity(Profile::entityName())
                        .objectClass<Profile>()
                        .attribute({key::uuid, AttrType::UUID, true, {}})
                        .attribute({key::name, AttrType::String, true, {}})
                        .attribute({key::address, AttrType::String, true, {}})
                        .attribute({key::port, AttrType::Int32, true, qint64(22)})
                        .attribute({key::user, AttrType::String, true, {}})
                        .attribute({key::note, AttrType::String, true, {}})
                        .attribute({key::priority, AttrType::Int16, true, qint64(0)})
                        .attribute({key::autoConnect, AttrType::Bool, true, false})
                        .attribute({key::retryAttempts, AttrType::Int16, true, qint64(999)})
                        .attribute({key::logToFile, AttrType::Bool, true, false})
                        .attribute({key::logFilePath, AttrType::String, true, {}})
                        .attribute({key::privateKeyName, AttrType::String, true, {}})
                        .attribute({key::certificateName, AttrType::String, true, {}})
                        .attribute({key::options, AttrType::Transformable, true, {}})
                        .attribute({key::shellOptions, AttrType::Transformable, true, {}})
                        .attribute({key::infoDictionary, AttrType::Transformable, true, {}})
                        .relationship({key::forwardings, Forwarding::entityName(), true, key::profile,
                                       DeleteRule::Cascade, true, 0})
                        .relationship({key::tags, Tag::entityName(), true, key::profiles, DeleteRule::Nullify, true, 0});
    // Registers the derived keys on this entity, naming the attributes and relationships declared
    // above as their dependencies.
    addProfileKeys(profile);

    // A new forwarding starts enabled, with type 0 and both ports 0; typeString follows type.
    model->entity(Forwarding::entityName())
        .objectClass<Forwarding>()
        .attribute({key::uuid, AttrType::UUID, true, {}})
        .attribute({key::type, AttrType::Int16, true, qint64(0)})
        .attribute({key::bindAddress, AttrType::String, true, {}})
        .attribute({key::bindPort, AttrType::Int32, true, qint64(0)})
        .attribute({key::targetAddress, AttrType::String, true, {}})
        .attribute({key::targetPort, AttrType::Int32, true, qint64(0)})
        .attribute({key::enabled, AttrType::Bool, true, true})
        .attribute({key::note, AttrType::String, true, {}})
        .attribute({key::priority, AttrType::Int16, true, qint64(0)})
        .relationship({key::profile, Profile::entityName(), false, key::forwardings, DeleteRule::Nullify, true, 0})
        .derived(derivedKey<Forwarding>(key::typeString, {key::type}, &Forwarding::typeString));

    // Tags form a tree through parent and children on the same entity, and removing a tag only
    // unlinks its profiles, children and parent.
    model->entity(Tag::entityName())
        .objectClass<Tag>()
        .attribute({key::uuid, AttrType::UUID, true, {}})
        .attribute({key::name, AttrType::String, true, {}})
        .relationship({key::profiles, Profile::entityName(), true, key::tags, DeleteRule::Nullify, true, 0})
        .relationship({key::children, Tag::entityName(), true, key::parent, DeleteRule::Nullify, true, 0})
        .relationship({key::parent, Tag::entityName(), false, key::children, DeleteRule::Nullify, true, 0});
    // check() runs on the complete model before any caller can see it.
    model->check();
    return model;
}

} // namespace

std::shared_ptr<const ostore::Model> profileModel()
{
    // Built on the first call, and only once even under concurrent calls, as C++ guarantees for
    // function-local statics; every caller then shares the same model.
    static const std::shared_ptr<const ostore::Model> model = makeModel();
    return model;
}

} // namespace tarn
