/*
 * Builds a named method table by merging the tables of adopted interfaces with its own methods,
 * then answers lookups by selector bytes or by member id. Conformance walks the adopted chain, and
 * proxy creation is handed to the factory given at construction.
 */
#include "Platform/IPC/Interface.h"

namespace tarn::ipc {

Object::~Object() = default;

bool valuesMatch(const QList<Parameter> &parameters, const QList<Value> &values)
{
    // Matching is done by the wire helper, which is given each value's kind to compare against the
    // parameter list.
    return wire::valuesMatch(std::span(parameters.constData(), std::size_t(parameters.size())), values,
                             [](const Value &value) { return value.kind(); });
}

bool Method::acceptsArguments(const QList<Value> &values) const
{
    return valuesMatch(arguments, values);
}

bool Method::acceptsReply(const QList<Value> &values) const
{
    // A method without a reply refuses every reply list, even an empty one.
    return hasReply && valuesMatch(reply, values);
}

Interface::Interface(QString name, QList<const Interface *> adopted, QList<Method> methods,
                     Conformance isImplementedBy, ProxyFactory makeProxy)
    : m_name(std::move(name)), m_adopted(std::move(adopted)), m_methods(std::move(methods)),
      m_isImplementedBy(std::move(isImplementedBy)), m_makeProxy(std::move(makeProxy))
{
    // Adopted entries first, so that the interface's own entries win when a selector stands in both.
    for (const Interface *parent : std::as_const(m_adopted)) {
        for (const auto &[selector, method] : parent->m_bySelector)
            m_bySelector.insert_or_assign(selector, method);
        // Own methods inserted below replace any id entry copied from a parent.
        m_byId.insert(parent->m_byId);
    }
    for (const Method &m : std::as_const(m_methods)) {
        m_bySelector.insert_or_assign(m.selector.toStdString(), &m);
        // An entry without an id can only be found by its selector.
        if (m.id)
            m_byId.insert(m.id, &m);
    }
}

const Method *Interface::method(const QString &selector) const
{
    // Table keys are UTF-8 bytes, so the text is converted before the byte lookup.
    const QByteArray bytes = selector.toUtf8();
    return method(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

const Method *Interface::method(std::string_view selector) const
{
    const auto it = m_bySelector.find(selector);
    return it == m_bySelector.end() ? nullptr : it->second;
}

const Method *Interface::method(const void *id) const
{
    return m_byId.value(id);
}

bool Interface::conformsTo(const Interface &other) const
{
    if (this == &other)
        return true;
    // Recurses depth-first, so an interface adopted two levels up also conforms.
    for (const Interface *parent : m_adopted)
        if (parent->conformsTo(other))
            return true;
    return false;
}

std::shared_ptr<Object> Interface::makeProxy(const std::shared_ptr<Connection> &connection,
                                             ErrorHandler onError) const
{
    // Without a factory there is no proxy, and `onError` is dropped unused.
    return m_makeProxy ? m_makeProxy(connection, std::move(onError)) : nullptr;
}

} // namespace tarn::ipc
