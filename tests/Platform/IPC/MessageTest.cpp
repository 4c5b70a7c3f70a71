/*
 * Tests the message encoder and decoder directly. The checks cover a round trip of every value
 * kind, the size and descriptor bounds on encoding, refusal of each truncation and of malformed
 * wire bytes, and the sharing of copied handles. They also check method lookup by selector during
 * decoding. roundTrip feeds the encoder's bytes and handles straight back into the decoder, and
 * the optional error string is filled by whichever step fails. Descriptors come from /dev/null so
 * that the tests can watch when they close.
 */
#include "Platform/IPC/Interface.h"
#include "Platform/IPC/Message.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tarn::ipc;

namespace {

FileHandle openNull()
{
    return FileHandle::adopt(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// F_GETFD fails with -1 when the descriptor is not open.
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// Fixes the header fields, so each test varies only the values; the serial of 7 is checked after
// the round trip.
Message sampleCall(QList<Value> values)
{
    Message m;
    m.type = Message::Type::Call;
    m.serial = 7;
    m.wantsReply = true;
    m.selector = QStringLiteral("askPassWithPrompt:echo:publicKey:withReply:");
    m.values = std::move(values);
    return m;
}

std::optional<Message> roundTrip(const Message &m, QString *error = nullptr)
{
    auto encoded = encodeMessage(m, error);
    if (!encoded)
        return std::nullopt;
    return decodeMessage(encoded->bytes, encoded->handles, error);
}

} // namespace

TEST(IpcMessage, EveryKindSurvivesTheRoundTrip)
{
    // winsize fields in order: rows, columns, x pixels, y pixels.
    const winsize grid{24, 80, 640, 480};
    StringMap env{{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}, {QStringLiteral("É"), QString()}};
    // Edge values per kind: a negative int, 2^40, the quint16 and quint64 maxima, non-ASCII text,
    // bytes holding a NUL and 0xff, an empty string inside a list, and a map with a non-ASCII key
    // and an empty value.
    const Message sent = sampleCall({Value(), Value(true), Value(qint32(-5)), Value(qint64(1) << 40),
                                     Value(quint16(65535)), Value(~quint64(0)), Value(6.25), Value(QStringLiteral("héllo")),
                                     Value(QByteArray("\0\x01\xff", 3)), Value(QStringList{QStringLiteral("-v"), QString()}),
                                     Value(env), Value(openNull()), Value(Endpoint(openNull())), Value(grid)});
    QString error;
    const auto got = roundTrip(sent, &error);
    ASSERT_TRUE(got) << qPrintable(error);
    EXPECT_EQ(got->serial, 7u);
    EXPECT_TRUE(got->wantsReply);
    EXPECT_EQ(got->selector, sent.selector);
    ASSERT_EQ(got->values.size(), sent.values.size());
    for (qsizetype i = 0; i < sent.values.size(); ++i)
        EXPECT_EQ(got->values[i].kind(), sent.values[i].kind()) << i;
    EXPECT_TRUE(got->values[0].isNull());
    EXPECT_EQ(got->values[1].as<bool>(), true);
    EXPECT_EQ(got->values[2].as<qint32>(), -5);
    EXPECT_EQ(got->values[3].as<qint64>(), qint64(1) << 40);
    EXPECT_EQ(got->values[4].as<quint16>(), 65535);
    EXPECT_EQ(got->values[5].as<quint64>(), ~quint64(0));
    EXPECT_EQ(got->values[6].as<double>(), 6.25);
    EXPECT_EQ(got->values[7].as<QString>(), QStringLiteral("héllo"));
    EXPECT_EQ(got->values[8].as<QByteArray>(), QByteArray("\0\x01\xff", 3));
    EXPECT_EQ(got->values[9].as<QStringList>(), (QStringList{QStringLiteral("-v"), QString()}));
    EXPECT_EQ(got->values[10].as<StringMap>(), env);
    // Only validity is checked for descriptors, since the decoded ones need not keep the sent
    // numbers.
    EXPECT_TRUE(got->values[11].as<FileHandle>().isValid());
    EXPECT_TRUE(got->values[12].as<Endpoint>().isValid());
    const auto &ws = got->values[13].as<winsize>();
    EXPECT_EQ((std::array{ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel}),
              (std::array<unsigned short, 4>{24, 80, 640, 480}));
}

TEST(IpcMessage, EncodingRefusesWhatBreaksTheBounds)
{
    // One more handle than maximumDescriptorCount; `eight` below holds exactly the limit.
    QList<Value> nine;
    for (int i = 0; i < maximumDescriptorCount + 1; ++i)
        nine.append(Value(openNull()));
    const QList<Value> eight = nine.mid(0, maximumDescriptorCount);

    struct Case
    {
        const char *name;
        QList<Value> values;
        bool encodes;
    };
    // A byte payload of maximumMessageSize alone is over the bound once the header and selector
    // are added. 200 bytes less leaves room for them.
    const Case cases[] = {
        {"eight handles", eight, true},
        {"nine handles", nine, false},
        {"bytes just under the bound", {Value(QByteArray(maximumMessageSize - 200, 'x'))}, true},
        {"bytes over the bound", {Value(QByteArray(maximumMessageSize, 'x'))}, false},
        {"invalid file handle", {Value(FileHandle())}, false},
        {"invalid endpoint", {Value(Endpoint())}, false},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_EQ(encodeMessage(sampleCall(c.values), &error).has_value(), c.encodes) << c.name;
        // The error text must be set exactly when encoding fails.
        EXPECT_EQ(error.isEmpty(), c.encodes) << c.name;
    }
}

TEST(IpcMessage, EveryTruncationIsRefused)
{
    auto encoded = encodeMessage(sampleCall({Value(QStringLiteral("prompt")), Value(false),
                                             Value(QStringList{QStringLiteral("a")}), Value(openNull())}));
    ASSERT_TRUE(encoded);
    // Every proper prefix, the empty one included, must be refused.
    for (qsizetype size = 0; size < encoded->bytes.size(); ++size)
        EXPECT_FALSE(decodeMessage(encoded->bytes.left(size), encoded->handles)) << size;
}

TEST(IpcMessage, MalformedMessagesAreRefusedAndTheirDescriptorsClosed)
{
    const QByteArray good = encodeMessage(sampleCall({Value(QStringLiteral("x"))}))->bytes;
    // Offsets into the wire form: version 0, type 1, flags 2, serial 3..10, replyTo 11..18, selector length 19..22.
    const qsizetype selectorEnd = 23 + sampleCall({}).selector.toUtf8().size();
    // Two bytes follow the selector before the first value's tag; withValue rewrites them as 01
    // 00, then appends the given value bytes.
    const qsizetype firstTag = selectorEnd + 2;
    auto patched = [&](qsizetype at, char byte) {
        QByteArray b = good;
        b[at] = byte;
        return b;
    };
    auto withValue = [&](const QByteArray &value) {
        QByteArray b = good.left(selectorEnd);
        b.append("\x01\x00", 2);
        b.append(value);
        return b;
    };
    struct Case
    {
        const char *name;
        QByteArray bytes;
        // How many descriptors arrive with the bytes. The last three cases send descriptors the
        // bytes do not use or cannot hold.
        int descriptors;
    };
    const Case cases[] = {
        {"unknown version", patched(0, 9), 0},
        {"unknown type", patched(1, 3), 0},
        {"unknown flags", patched(2, 0x40), 0},
        {"unknown value kind", patched(firstTag, 99), 0},
        {"trailing bytes", good + "z", 0},
        {"bool that is 2", withValue(QByteArray("\x01\x02", 2)), 0},
        {"text that is not UTF-8", withValue(QByteArray("\x07\x02\x00\x00\x00\xc3\x28", 7)), 0},
        {"list count over the size", withValue(QByteArray("\x09\xff\xff\xff\x7f", 5)), 0},
        {"map with a key twice",
         withValue(QByteArray("\x0a\x02\x00\x00\x00" "\x01\x00\x00\x00k\x00\x00\x00\x00" "\x01\x00\x00\x00k\x00\x00\x00\x00",
                              5 + 18)),
         0},
        {"descriptor index out of range", withValue(QByteArray("\x0b\x01", 2)), 1},
        {"descriptor nobody uses", good, 1},
        {"too many descriptors", good, maximumDescriptorCount + 1},
        {"oversized", QByteArray(maximumMessageSize + 1, '\x01'), 0},
    };
    for (const auto &c : cases) {
        std::vector<FileHandle> handles;
        std::vector<int> fds;
        for (int i = 0; i < c.descriptors; ++i) {
            handles.push_back(openNull());
            fds.push_back(handles.back().descriptor());
        }
        QString error;
        EXPECT_FALSE(decodeMessage(c.bytes, std::move(handles), &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        // Every descriptor passed in must be closed on refusal, whether the message referenced it
        // or not.
        for (int fd : fds)
            EXPECT_FALSE(isOpen(fd)) << c.name;
    }
}

TEST(IpcMessage, HandleCopiesShareOneDescriptorUntilTheLastGoes)
{
    FileHandle first = openNull();
    const int fd = first.descriptor();
    {
        FileHandle copy = first;
        // Releasing one copy leaves the descriptor open through the other.
        first = FileHandle();
        EXPECT_TRUE(isOpen(fd));
    }
    // Leaving the scope destroys the last copy, which closes the descriptor.
    EXPECT_FALSE(isOpen(fd));

    Endpoint endpoint(openNull());
    Endpoint copy = endpoint;
    // take() through one copy empties the endpoint shared by all copies, so a second take()
    // returns -1.
    const int taken = copy.take();
    EXPECT_GE(taken, 0);
    EXPECT_FALSE(endpoint.isValid()) << "an endpoint is connected to once";
    EXPECT_EQ(endpoint.take(), -1);
    ::close(taken);
}

TEST(IpcMessage, AReceivedCallFindsItsMethodFromTheSelectorBytes)
{
    const auto entry = [](const char *selector) {
        Method m;
        m.selector = QString::fromUtf8(selector);
        return m;
    };
    const Interface parent(QStringLiteral("Parent"), {}, {entry("inherited:"), entry("both:")}, {}, {});
    const Interface child(QStringLiteral("Child"), {&parent}, {entry("both:"), entry("grüß:")}, {}, {});
    // The string_view lookup must agree with the QString lookup for inherited, overridden,
    // non-ASCII and missing selectors, and for "both" without its colon.
    for (const char *selector : {"inherited:", "both:", "grüß:", "missing:", "both"}) {
        const QString text = QString::fromUtf8(selector);
        EXPECT_EQ(child.method(std::string_view(selector)), child.method(text)) << selector;
    }
    EXPECT_EQ(child.method(std::string_view("both:")), &child.ownMethods()[0]) << "an own entry wins";

    // The decoder resolves a call's selector through this callback. A missing method still
    // decodes, and the result holds whatever the callback returned.
    const auto lookUp = [&child](std::string_view selector) { return child.method(selector); };
    for (const char *selector : {"inherited:", "grüß:", "missing:"}) {
        Message call = sampleCall({Value(QStringLiteral("x"))});
        call.selector = QString::fromUtf8(selector);
        const auto encoded = encodeMessage(call);
        ASSERT_TRUE(encoded);
        QString error;
        const auto read = decodeMessage(std::string_view(encoded->bytes.constData(), std::size_t(encoded->bytes.size())),
                                        encoded->handles, lookUp, &error);
        ASSERT_TRUE(read) << qPrintable(error);
        EXPECT_EQ(read->method, child.method(call.selector)) << selector;
        EXPECT_EQ(read->selector, call.selector);
        ASSERT_EQ(read->values.size(), 1);
        EXPECT_EQ(read->values[0].as<QString>(), QStringLiteral("x"));
    }

    Message reply;
    reply.type = Message::Type::Reply;
    reply.replyTo = 7;
    const auto encoded = encodeMessage(reply);
    ASSERT_TRUE(encoded);
    bool asked = false;
    const auto read = decodeMessage(std::string_view(encoded->bytes.constData(), std::size_t(encoded->bytes.size())),
                                    {}, [&](std::string_view) { return asked = true, nullptr; });
    ASSERT_TRUE(read);
    EXPECT_FALSE(asked) << "a reply names no method";
    EXPECT_EQ(read->method, nullptr);
}
