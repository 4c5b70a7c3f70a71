#pragma once

#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Interface.h"
#include "Platform/IPC/Wire/Methods.h"

#include <algorithm>
#include <array>
#include <functional>
#include <span>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

// Method tables made from the C++ members of an interface class: each entry's argument and reply kinds come from
// the member's parameter types, so the stub that calls the member and the proxy that sends it cannot disagree with
// the table; its selector comes from the member's signature in Signatures.h, whose kinds the member's must equal (a
// compile-time check). A member's last parameter, when it is a std::function, is the method's reply.
namespace tarn::xpc {

namespace detail {

template<class T>
struct KindOf;
template<ipc::Kind K>
struct KindIs
{
    static constexpr ipc::Kind kind = K;
};
template<> struct KindOf<bool> : KindIs<ipc::Kind::Bool> {};
template<> struct KindOf<qint32> : KindIs<ipc::Kind::Int32> {};
template<> struct KindOf<qint64> : KindIs<ipc::Kind::Int64> {};
template<> struct KindOf<quint16> : KindIs<ipc::Kind::UInt16> {};
template<> struct KindOf<quint64> : KindIs<ipc::Kind::UInt64> {};
template<> struct KindOf<double> : KindIs<ipc::Kind::Double> {};
template<> struct KindOf<QString> : KindIs<ipc::Kind::String> {};
template<> struct KindOf<QByteArray> : KindIs<ipc::Kind::Bytes> {};
template<> struct KindOf<QStringList> : KindIs<ipc::Kind::StringList> {};
template<> struct KindOf<ipc::StringMap> : KindIs<ipc::Kind::StringMap> {};
template<> struct KindOf<ipc::FileHandle> : KindIs<ipc::Kind::FileHandle> {};
template<> struct KindOf<ipc::Endpoint> : KindIs<ipc::Kind::Endpoint> {};
template<> struct KindOf<winsize> : KindIs<ipc::Kind::WinSize> {};

// A std::optional parameter may be absent; it travels as null.
template<class T>
struct Param
{
    static constexpr ipc::wire::ParameterSignature signature{KindOf<T>::kind, false};
    static ipc::Value toValue(const T &v) { return ipc::Value(v); }
    static T fromValue(ipc::Value &v) { return v.take<T>(); }
};
template<class T>
struct Param<std::optional<T>>
{
    static constexpr ipc::wire::ParameterSignature signature{KindOf<T>::kind, true};
    static ipc::Value toValue(const std::optional<T> &v) { return v ? ipc::Value(*v) : ipc::Value(); }
    static std::optional<T> fromValue(ipc::Value &v)
    {
        if (v.isNull())
            return std::nullopt;
        return v.take<T>();
    }
};

template<class F>
struct Reply
{
    static constexpr bool isReply = false;
};
template<class... R>
struct Reply<std::function<void(R...)>>
{
    static constexpr bool isReply = true;

    static constexpr std::array<ipc::wire::ParameterSignature, sizeof...(R)> wireParameters{
        Param<std::decay_t<R>>::signature...};

    // What an exported object calls to answer: the values go back over the connection.
    static std::function<void(R...)> sender(ipc::ReplyFunction send)
    {
        return [send = std::move(send)](R... values) {
            send(QList<ipc::Value>{Param<std::decay_t<R>>::toValue(values)...});
        };
    }

    // What a proxy registers for the answer: values already checked against the table go to the caller.
    static ipc::Connection::ReplyHandler receiver(std::function<void(R...)> f)
    {
        return [f = std::move(f)](QList<ipc::Value> values) {
            if (f)
                call(f, values, std::index_sequence_for<R...>{});
        };
    }

private:
    template<std::size_t... I>
    static void call(const std::function<void(R...)> &f, QList<ipc::Value> &values, std::index_sequence<I...>)
    {
        f(Param<std::decay_t<R>>::fromValue(values[I])...);
    }
};

template<class>
struct MemberTraits;
template<class C, class... A>
struct MemberTraits<void (C::*)(A...)>
{
    using Class = C;
    using Arguments = std::tuple<std::decay_t<A>...>;
};

template<class Tuple, std::size_t N = std::tuple_size_v<Tuple>>
struct LastOf
{
    using type = std::tuple_element_t<N - 1, Tuple>;
};
template<class Tuple>
struct LastOf<Tuple, 0>
{
    using type = void;
};

template<auto Member>
struct Signature
{
    using Class = typename MemberTraits<decltype(Member)>::Class;
    using Arguments = typename MemberTraits<decltype(Member)>::Arguments;
    using Last = typename LastOf<Arguments>::type;
    static constexpr bool hasReply = Reply<Last>::isReply;
    static constexpr std::size_t argumentCount = std::tuple_size_v<Arguments> - (hasReply ? 1 : 0);
    using Indices = std::make_index_sequence<argumentCount>;
};

// One address per member: how a proxy finds its entry without repeating the selector text.
template<auto Member>
struct MemberTag
{
    static constexpr char tag = 0;
};

template<auto Member, std::size_t... I>
void invokeMember(ipc::Object &object, QList<ipc::Value> &values, ipc::ReplyFunction reply, std::index_sequence<I...>)
{
    using S = Signature<Member>;
    auto &target = dynamic_cast<typename S::Class &>(object);
    if constexpr (S::hasReply)
        (target.*Member)(Param<std::tuple_element_t<I, typename S::Arguments>>::fromValue(values[I])...,
                         Reply<typename S::Last>::sender(std::move(reply)));
    else
        (target.*Member)(Param<std::tuple_element_t<I, typename S::Arguments>>::fromValue(values[I])...);
}

template<class Tuple, std::size_t... I>
constexpr std::array<ipc::wire::ParameterSignature, sizeof...(I)> wireParameters(std::index_sequence<I...>)
{
    return {Param<std::tuple_element_t<I, Tuple>>::signature...};
}

// Whether the member's argument and reply kinds are those of `signature`.
template<auto Member>
constexpr bool matchesSignature(const ipc::wire::MethodSignature &signature)
{
    using S = Signature<Member>;
    constexpr auto arguments = wireParameters<typename S::Arguments>(typename S::Indices{});
    if (signature.hasReply != S::hasReply || !std::ranges::equal(signature.arguments, arguments))
        return false;
    if constexpr (S::hasReply)
        return std::ranges::equal(signature.reply, Reply<typename S::Last>::wireParameters);
    else
        return signature.reply.empty();
}

} // namespace detail

// The table entry for `Member` under the selector of `Declared`, whose kinds the member's must be.
template<auto Member, const ipc::wire::MethodSignature &Declared>
ipc::Method method()
{
    static_assert(detail::matchesSignature<Member>(Declared), "the member's kinds differ from its signature");
    using S = detail::Signature<Member>;
    ipc::Method m;
    m.selector = QLatin1String(Declared.selector.data(), qsizetype(Declared.selector.size()));
    m.arguments = QList<ipc::Parameter>(Declared.arguments.begin(), Declared.arguments.end());
    m.hasReply = Declared.hasReply;
    m.reply = QList<ipc::Parameter>(Declared.reply.begin(), Declared.reply.end());
    m.invoke = [](ipc::Object &object, QList<ipc::Value> &&values, ipc::ReplyFunction reply) {
        detail::invokeMember<Member>(object, values, std::move(reply), typename S::Indices{});
    };
    m.id = &detail::MemberTag<Member>::tag;
    return m;
}

// Whether an object is an implementation of interface class C.
template<class C>
ipc::Interface::Conformance implementedBy()
{
    return [](const ipc::Object &object) { return dynamic_cast<const C *>(&object) != nullptr; };
}

// The base of every proxy: it turns a member call into a message on its connection, which it keeps alive.
class RemoteProxy : public virtual ipc::Object
{
public:
    RemoteProxy(std::shared_ptr<ipc::Connection> connection, ipc::ErrorHandler onError)
        : m_connection(std::move(connection)), m_onError(std::move(onError))
    {
    }

protected:
    RemoteProxy() = default; // for the parts of proxies; the proxy itself passes the connection

    template<auto Member, class... A>
    void forward(const A &...arguments)
    {
        using S = detail::Signature<Member>;
        static const ipc::Method &entry = *S::Class::interface().method(&detail::MemberTag<Member>::tag);
        const auto all = std::forward_as_tuple(arguments...);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            QList<ipc::Value> values{detail::Param<std::tuple_element_t<I, typename S::Arguments>>::toValue(
                std::get<I>(all))...};
            if constexpr (S::hasReply)
                m_connection->send(entry, std::move(values),
                                   detail::Reply<typename S::Last>::receiver(std::get<S::argumentCount>(all)),
                                   m_onError);
            else
                m_connection->send(entry, std::move(values), {}, m_onError);
        }(typename S::Indices{});
    }

private:
    std::shared_ptr<ipc::Connection> m_connection;
    ipc::ErrorHandler m_onError;
};

// Makes proxies of one interface class.
template<class P>
ipc::Interface::ProxyFactory proxiesOf()
{
    return [](const std::shared_ptr<ipc::Connection> &connection, ipc::ErrorHandler onError) {
        return std::static_pointer_cast<ipc::Object>(std::make_shared<P>(connection, std::move(onError)));
    };
}

// The connection's proxy as interface class P; nullptr when its remote interface does not conform to P.
template<class P>
std::shared_ptr<P> remoteProxy(ipc::Connection &connection, ipc::ErrorHandler onError = {})
{
    return std::dynamic_pointer_cast<P>(connection.remoteObjectProxy(std::move(onError)));
}

} // namespace tarn::xpc
