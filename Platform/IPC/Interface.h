#pragma once

#include "Platform/IPC/Error.h"
#include "Platform/IPC/Value.h"
#include "Platform/IPC/Wire/Methods.h"

#include <QHash>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarn::ipc {

class Connection;

// The common base of exported objects and remote proxies.
class Object
{
public:
    virtual ~Object();
};

// A parameter's kind and whether it may be absent (travels as null), as the wire describes it.
using Parameter = wire::ParameterSignature;

// Sends the reply values of one call; the first call sends, later ones do nothing.
using ReplyFunction = std::function<void(QList<Value>)>;

// One entry of an interface's method table.
struct Method
{
    QString selector;
    QList<Parameter> arguments;
    bool hasReply = false;
    QList<Parameter> reply;
    // Calls the method on an exported object that implements the interface, with arguments already checked
    // against `arguments`; `reply` is empty when the method has none.
    std::function<void(Object &, QList<Value> &&, ReplyFunction)> invoke;
    // Identifies the C++ member the entry stands for, so that proxies find their entry without the selector text.
    const void *id = nullptr;

    bool acceptsArguments(const QList<Value> &values) const;
    bool acceptsReply(const QList<Value> &values) const;
};

// Every value matches its parameter's kind, or is null where the parameter may be absent.
bool valuesMatch(const QList<Parameter> &parameters, const QList<Value> &values);

// A named method table, possibly adopting others, with what makes proxies of it and checks objects against it.
class Interface
{
public:
    using ProxyFactory = std::function<std::shared_ptr<Object>(const std::shared_ptr<Connection> &, ErrorHandler)>;
    using Conformance = std::function<bool(const Object &)>;

    Interface(QString name, QList<const Interface *> adopted, QList<Method> methods, Conformance isImplementedBy,
              ProxyFactory makeProxy);
    // The tables point into themselves: an interface stays where it was made.
    Interface(const Interface &) = delete;
    Interface &operator=(const Interface &) = delete;

    const QString &name() const { return m_name; }
    const QList<Method> &ownMethods() const { return m_methods; }

    // The entry for a selector or member of this interface or one it adopts; nullptr when there is none.
    const Method *method(const QString &selector) const;
    // The same for a selector's UTF-8 bytes as they arrive, without making a text of them.
    const Method *method(std::string_view selector) const;
    const Method *method(const void *id) const;

    // Whether this is `other` or adopts it, directly or further up.
    bool conformsTo(const Interface &other) const;
    bool isImplementedBy(const Object &object) const { return m_isImplementedBy && m_isImplementedBy(object); }
    std::shared_ptr<Object> makeProxy(const std::shared_ptr<Connection> &connection, ErrorHandler onError) const;

private:
    QString m_name;
    QList<const Interface *> m_adopted;
    QList<Method> m_methods;
    struct BytesHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, const Method *, BytesHash, std::equal_to<>> m_bySelector;
    QHash<const void *, const Method *> m_byId;
    Conformance m_isImplementedBy;
    ProxyFactory m_makeProxy;
};

} // namespace tarn::ipc
