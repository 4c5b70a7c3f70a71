#pragma once

#include "Platform/IPC/Interface.h"

#include <functional>

// A small interface for the transport's tests, served the same way by the tests and by the peer program.
namespace tarn::ipc::test {

// "echo:" (string) -> (string); "note:" (i64) one way; "hang" -> (bool), never answered; "twice:" (string) ->
// (string), answered twice; "writeTo:text:" (fh, string) -> (bool); "pipeWithText:" (string) -> (fh);
// "forwardEndpoint:toService:" (endpoint, string) -> (bool); "connectEndpoint:" (endpoint) -> (bool);
// "hello:" (i64 pid) -> (i64 pid); "optional:" (string, may be absent) -> (bool: it was absent).
const Interface &testInterface();
const Method &testMethod(const char *selector);

class TestService : public Object
{
public:
    using Handler = std::function<void(const QString &selector, QList<Value> &arguments, const ReplyFunction &reply)>;
    explicit TestService(Handler h) : handler(std::move(h)) {}
    Handler handler;
};

// What the peer program does with each call.
void serveStandard(const QString &selector, QList<Value> &arguments, const ReplyFunction &reply);

} // namespace tarn::ipc::test
