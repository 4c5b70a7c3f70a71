// The wire layer without Qt against the Qt side: one form on the wire whichever side writes or reads it.

#include "Platform/IPC/Message.h"
#include "Platform/IPC/Wire/Message.h"
#include "Platform/IPC/Wire/Packet.h"
#include "Platform/IPC/Wire/Socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tarn::ipc;

namespace {

FileHandle openNull()
{
    // Each call opens a new descriptor, so a, b and c below have distinct numbers, which the
    // descriptor-order checks rely on.
    return FileHandle::adopt(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// One message written by both sides: the Qt side's values and the plain ones, alike value for value.
struct Pair
{
    // Used only to label failure messages.
    const char *name;
    QList<Value> qt;
    std::vector<wire::Value> plain;
    // By default a pair is a call that wants no reply.
    Message::Type type = Message::Type::Call;
    bool wantsReply = false;
};

std::vector<Pair> pairs()
{
    // Each of a, b and c appears in both the Qt and the plain list, so both encoders see the same
    // descriptor numbers.
    const FileHandle a = openNull(), b = openNull(), c = openNull();
    const winsize grid{24, 80, 640, 480};
    return {
        {"no values", {}, {}},
        {"numbers and flags",
         {Value(true), Value(false), Value(qint32(-5)), Value(qint64(1) << 40), Value(quint16(65535)),
          Value(~quint64(0)), Value(6.25), Value(-0.0)},
         {true, false, std::int32_t(-5), wire::Int64(1) << 40, std::uint16_t(65535), ~wire::UInt64(0), 6.25, -0.0}},
        {"text, bytes, lists and maps",
         {Value(QStringLiteral("héllo ✓ 𝄞")), Value(QString()), Value(QByteArray("\0\x01\xff", 3)),
          Value(QStringList{QStringLiteral("-v"), QString(), QStringLiteral("ü")}),
          Value(StringMap{{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}, {QStringLiteral("É"), QString()}})},
         {std::string("héllo ✓ 𝄞"), std::string(), wire::Bytes{std::string("\0\x01\xff", 3)},
          wire::StringList{"-v", "", "ü"}, wire::StringMap{{"LANG", "C.UTF-8"}, {"É", ""}}}},
        {"ASCII text longer than a selector, then text turning to other letters at its end",
         {Value(QString(300, u'a')), Value(QString(200, u'b') + QStringLiteral("ß"))},
         {std::string(300, 'a'), std::string(200, 'b') + "ß"}},
        {"absent values and a grid", {Value(), Value(grid), Value()}, {wire::Value(), grid, wire::Value()}},
        {"descriptors in order",
         {Value(a), Value(Endpoint(b)), Value(QStringLiteral("between")), Value(c)},
         {a, Endpoint(b), "between", c},
         Message::Type::Call,
         true},
        {"a reply", {Value(QByteArray("sealed")), Value(true)}, {wire::Bytes{"sealed"}, true}, Message::Type::Reply},
    };
}

Message qtMessage(const Pair &p)
{
    Message m;
    m.type = p.type;
    m.serial = 41;
    // A reply names the serial of the call it answers: 40 here, against the message's own 41. A
    // call carries 0.
    m.replyTo = p.type == Message::Type::Reply ? 40 : 0;
    m.wantsReply = p.wantsReply;
    // Only calls carry a selector; a reply's is empty on both sides.
    m.selector = p.type == Message::Type::Call ? QStringLiteral("askPassWithPrompt:echo:publicKey:withReply:") : QString();
    m.values = p.qt;
    return m;
}

wire::Message plainMessage(const Pair &p)
{
    wire::Message m;
    // The plain type comes from casting the Qt one, so the two enums must share their numeric
    // values.
    m.type = static_cast<wire::MessageType>(p.type);
    m.serial = 41;
    m.replyTo = p.type == Message::Type::Reply ? 40 : 0;
    m.wantsReply = p.wantsReply;
    m.selector = p.type == Message::Type::Call ? "askPassWithPrompt:echo:publicKey:withReply:" : "";
    m.values = p.plain;
    return m;
}

// Compares descriptors by number. Equal lists mean both encoders attached the same descriptors in
// the same order.
std::vector<int> descriptors(const std::vector<FileHandle> &handles)
{
    std::vector<int> fds;
    for (const auto &h : handles)
        fds.push_back(h.descriptor());
    return fds;
}

} // namespace

// For every pair, both encoders must produce the same bytes. Only the plain side reports an error
// text.
TEST(IpcWire, BothSidesWriteTheSameBytesAndDescriptors)
{
    for (const Pair &p : pairs()) {
        const auto qt = encodeMessage(qtMessage(p));
        std::string error;
        const auto plain = wire::encode(plainMessage(p), &error);
        ASSERT_TRUE(qt && plain) << p.name << ": " << error;
        EXPECT_EQ(qt->bytes.toStdString(), plain->bytes) << p.name;
        EXPECT_EQ(descriptors(qt->handles), descriptors(plain->handles)) << p.name;
    }
}

TEST(IpcWire, EachSideReadsWhatTheOtherWrote)
{
    for (const Pair &p : pairs()) {
        const auto fromPlain = wire::encode(plainMessage(p));
        ASSERT_TRUE(fromPlain) << p.name;
        QString qtError;
        const auto readByQt = decodeMessage(QByteArray::fromStdString(fromPlain->bytes), fromPlain->handles, &qtError);
        ASSERT_TRUE(readByQt) << p.name << ": " << qPrintable(qtError);
        EXPECT_EQ(readByQt->selector, qtMessage(p).selector) << p.name;
        EXPECT_EQ(readByQt->wantsReply, p.wantsReply) << p.name;
        ASSERT_EQ(readByQt->values.size(), p.qt.size()) << p.name;
        for (qsizetype i = 0; i < p.qt.size(); ++i) {
            EXPECT_EQ(readByQt->values[i].kind(), p.qt[i].kind()) << p.name << ' ' << i;
            // Only text is compared by content here; values of other kinds are checked by kind
            // alone.
            if (p.qt[i].kind() == Kind::String) {
                EXPECT_EQ(readByQt->values[i].as<QString>(), p.qt[i].as<QString>()) << p.name << ' ' << i;
            }
        }

        const auto fromQt = encodeMessage(qtMessage(p));
        ASSERT_TRUE(fromQt) << p.name;
        std::string error;
        const auto readPlain = wire::decode(fromQt->bytes.toStdString(), fromQt->handles, &error);
        ASSERT_TRUE(readPlain) << p.name << ": " << error;
        EXPECT_EQ(readPlain->serial, 41u) << p.name;
        EXPECT_EQ(readPlain->type, static_cast<wire::MessageType>(p.type)) << p.name;
        // Written again, the plain side's reading gives the very bytes it read.
        const auto again = wire::encode(*readPlain);
        ASSERT_TRUE(again) << p.name;
        EXPECT_EQ(again->bytes, fromQt->bytes.toStdString()) << p.name;
    }
}

TEST(IpcWire, BothSidesRefuseTheSameMalformedText)
{
    // Overlong forms, surrogates and points above U+10FFFF are not UTF-8; a noncharacter is.
    const std::pair<std::string, bool> texts[] = {
        {"plain", true},          {"\xc3\xa9", true},        {"\xef\xbf\xbf", true},      {"\xf4\x8f\xbf\xbf", true},
        {"\xc0\xaf", false},      {"\xe0\x80\xaf", false},   {"\xed\xa0\x80", false},     {"\xf4\x90\x80\x80", false},
        {"\xc3", false},          {"\x80", false},           {"\xf8\x88\x80\x80\x80", false},
        // Within and after long runs of ASCII, which are passed over a word at a time.
        {"debug1: line " "\xc3\xa9" " and more after it", true}, {"abcdefg\x80" "abcdefgh", false},
        {"sixteen plain by" "\xc3", false},                  {"eight ch" "\xed\xa0\x80" " and the rest", false},
    };
    // Each text is the only value of a message. Both decoders must accept it or both must refuse
    // it.
    for (const auto &[text, valid] : texts) {
        wire::Message m;
        m.selector = "x:";
        m.values = {text};
        const auto encoded = wire::encode(m);
        // Encoding succeeds even for malformed text; only decoding checks it.
        ASSERT_TRUE(encoded);
        EXPECT_EQ(wire::decode(encoded->bytes, {}).has_value(), valid) << text;
        EXPECT_EQ(decodeMessage(QByteArray::fromStdString(encoded->bytes), {}).has_value(), valid) << text;
    }
}

TEST(IpcWire, PacketsCarryTheirDescriptorsAcrossAPair)
{
    std::string error;
    auto pair = wire::makePair(&error);
    ASSERT_TRUE(pair) << error;
    wire::Message m;
    m.selector = "proxyJump:fin:fout:ferr:params:envs:";
    m.values = {"jump", openNull(), openNull(), openNull(), wire::StringList{"-W"}, wire::StringMap{}};
    const auto encoded = wire::encode(m);
    ASSERT_TRUE(encoded);
    // The last argument is where an error number would go; here it is null.
    ASSERT_EQ(wire::sendPacket(pair->first.descriptor(), encoded->bytes.data(), encoded->bytes.size(),
                               encoded->handles, nullptr),
              wire::Result::Done);
    std::string buffer(wire::maximumMessageSize + 1, '\0');
    std::size_t received = 0;
    std::vector<FileHandle> handles;
    ASSERT_EQ(wire::receivePacket(pair->second.descriptor(), buffer.data(), buffer.size(), received, handles, &error),
              wire::Result::Done)
        << error;
    // The three /dev/null descriptors arrive as new descriptors, each with close-on-exec set.
    EXPECT_EQ(handles.size(), 3u);
    for (const auto &h : handles)
        EXPECT_TRUE(::fcntl(h.descriptor(), F_GETFD) & FD_CLOEXEC);
    const auto got = wire::decode(std::string_view(buffer.data(), received), std::move(handles), &error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->values[0].as<std::string>(), "jump");
    // Value 3 is the third descriptor, since "jump" is value 0. Decoding binds the received
    // handles to the FileHandle values in order.
    EXPECT_TRUE(got->values[3].as<FileHandle>().isValid());

    // Resetting the handle closes the sending end, so the next receive reports Closed.
    pair->first = FileHandle();
    EXPECT_EQ(wire::receivePacket(pair->second.descriptor(), buffer.data(), buffer.size(), received, handles, &error),
              wire::Result::Closed);
}

namespace {

// A pipe's read and write ends, the write end to travel in a packet.
std::pair<FileHandle, FileHandle> makePipe()
{
    int fds[2];
    // Non-blocking, so atEndOfFile's read returns at once even while a write end is still open.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    return {FileHandle::adopt(fds[0]), FileHandle::adopt(fds[1])};
}

// Whether every copy of the pipe's write end is closed.
bool atEndOfFile(const FileHandle &readEnd)
{
    char c;
    // The read gives 0 only when every write end has closed. While one is open, the non-blocking
    // read fails instead, and the result is false.
    return ::read(readEnd.descriptor(), &c, 1) == 0;
}

wire::Result sendRaw(const FileHandle &socket, const std::string &bytes, const std::vector<FileHandle> &handles = {})
{
    return wire::sendPacket(socket.descriptor(), bytes.data(), bytes.size(), handles, nullptr);
}

} // namespace

TEST(IpcWire, ABatchReadsWhatWaitsAndStopsAtTheFirstBadPacket)
{
    std::string error;
    auto pair = wire::makePair(&error);
    ASSERT_TRUE(pair) << error;
    // badWrite travels with the oversize packet. badRead shows whether the receiving side closed
    // that descriptor.
    auto [badRead, badWrite] = makePipe();
    ASSERT_EQ(sendRaw(pair->first, "one"), wire::Result::Done);
    ASSERT_EQ(sendRaw(pair->first, "two", {openNull(), openNull()}), wire::Result::Done);
    ASSERT_EQ(sendRaw(pair->first, "three"), wire::Result::Done);
    // One byte past the largest allowed message: sending accepts it, but receiving must refuse it.
    ASSERT_EQ(sendRaw(pair->first, std::string(wire::maximumMessageSize + 1, 'x'), {badWrite}),
              wire::Result::Done);
    ASSERT_EQ(sendRaw(pair->first, "after"), wire::Result::Done);
    // Dropping our own copy leaves only the one in flight, so end of file on badRead means the
    // receiver closed it.
    badWrite = FileHandle();

    wire::ReceiveBatch batch;
    const int fd = pair->second.descriptor();
    // The receive keeps the three packets before the bad one and reports Failed.
    EXPECT_EQ(batch.receive(fd, &error), wire::Result::Failed);
    EXPECT_FALSE(error.empty());
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch.packet(0), "one");
    EXPECT_EQ(batch.packet(1), "two");
    EXPECT_EQ(batch.packet(2), "three");
    EXPECT_TRUE(batch.takeHandles(0).empty());
    const auto handles = batch.takeHandles(1);
    ASSERT_EQ(handles.size(), 2u);
    for (const auto &h : handles)
        EXPECT_TRUE(::fcntl(h.descriptor(), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(atEndOfFile(badRead)) << "the bad packet's descriptor stays open";

    // What the same call read after the bad packet went with it: a bad packet ends a connection.
    EXPECT_EQ(batch.receive(fd, &error), wire::Result::WouldBlock);
    // The packet "after" was thrown away along with the bad one.
    EXPECT_EQ(batch.size(), 0u);
    ASSERT_EQ(sendRaw(pair->first, "alone"), wire::Result::Done);
    EXPECT_EQ(batch.receive(fd, &error), wire::Result::Done);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_FALSE(batch.full());

    // A batch holds so many; the rest waits for the next call. Packets before the end of the peer are kept.
    const std::size_t more = wire::ReceiveBatch::capacity + 3;
    for (std::size_t i = 0; i < more; ++i)
        ASSERT_EQ(sendRaw(pair->first, std::to_string(i)), wire::Result::Done);
    auto [untakenRead, untakenWrite] = makePipe();
    ASSERT_EQ(sendRaw(pair->first, "last", {untakenWrite}), wire::Result::Done);
    untakenWrite = FileHandle();
    // The sender closes before anything is read. Packets already sent can still be read, and
    // Closed is reported only with the last of them.
    pair->first = FileHandle();
    EXPECT_EQ(batch.receive(fd, &error), wire::Result::Done);
    EXPECT_TRUE(batch.full());
    EXPECT_EQ(batch.packet(wire::ReceiveBatch::capacity - 1), std::to_string(wire::ReceiveBatch::capacity - 1));
    EXPECT_EQ(batch.receive(fd, &error), wire::Result::Closed);
    ASSERT_EQ(batch.size(), 4u);
    EXPECT_EQ(batch.packet(0), std::to_string(wire::ReceiveBatch::capacity));
    EXPECT_EQ(batch.packet(3), "last");
    EXPECT_FALSE(atEndOfFile(untakenRead)) << "closed before its packet was done with";
    // Clearing closes every descriptor that was never taken.
    batch.clear();
    EXPECT_TRUE(atEndOfFile(untakenRead)) << "a descriptor no one took stays open";
}

TEST(IpcWire, SeveralPacketsGoInOneCallInOrderUntilTheSocketIsFull)
{
    std::string error;
    auto pair = wire::makePair(&error);
    ASSERT_TRUE(pair) << error;
    // Only the second packet carries descriptors, and both of them.
    const std::vector<FileHandle> two{openNull(), openNull()};
    const std::string texts[] = {"first", "second", "third"};
    const wire::OutgoingPacket three[] = {
        {texts[0].data(), texts[0].size(), nullptr},
        {texts[1].data(), texts[1].size(), &two},
        {texts[2].data(), texts[2].size(), nullptr},
    };
    // Starts at 99 so the check below shows that sendPackets sets it.
    std::size_t sent = 99;
    ASSERT_EQ(wire::sendPackets(pair->first.descriptor(), three, 3, sent, nullptr), wire::Result::Done);
    EXPECT_EQ(sent, 3u);
    wire::ReceiveBatch batch;
    ASSERT_EQ(batch.receive(pair->second.descriptor(), &error), wire::Result::Done) << error;
    ASSERT_EQ(batch.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(batch.packet(i), texts[i]);
    EXPECT_EQ(batch.takeHandles(1).size(), 2u);

    // More than the socket holds, in more packets than one call sends: the ones that went are exactly those read.
    const std::string big(20 * 1024, 'b');
    // 200 packets of 20 KiB each, more than the socket accepts at once. sendPackets stops with
    // WouldBlock and reports through `sent` how many went whole.
    std::vector<wire::OutgoingPacket> many(200, wire::OutgoingPacket{big.data(), big.size(), nullptr});
    ASSERT_EQ(wire::sendPackets(pair->first.descriptor(), many.data(), many.size(), sent, nullptr),
              wire::Result::WouldBlock);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, many.size());
    std::size_t read = 0;
    // Reads until receive stops returning Done. The count read must equal `sent`, which shows that
    // no packet went out only in part.
    while (batch.receive(pair->second.descriptor(), &error) == wire::Result::Done)
        read += batch.size();
    EXPECT_EQ(read, sent);

    // With the receiving end closed, the same send reports Closed, sends nothing and gives a
    // nonzero error number.
    pair->second = FileHandle();
    int errorNumber = 0;
    EXPECT_EQ(wire::sendPackets(pair->first.descriptor(), three, 3, sent, &errorNumber), wire::Result::Closed);
    EXPECT_EQ(sent, 0u);
    EXPECT_NE(errorNumber, 0);
}

namespace {

// The messages of a packet as forEachMessage hands them on, with the number of descriptors each came with.
std::vector<std::pair<std::string, std::size_t>> split(std::string_view packet, std::vector<FileHandle> handles,
                                                        std::string *error)
{
    std::vector<std::pair<std::string, std::size_t>> messages;
    // Each message is recorded with the number of descriptors handed with it. A refused packet
    // adds one "refused" entry after whatever was handed on.
    const bool whole = wire::forEachMessage(
        packet, std::move(handles),
        [&](std::string_view message, std::vector<FileHandle> with) {
            messages.emplace_back(std::string(message), with.size());
            return true;
        },
        error);
    // So an expectation of exactly {"refused"} also proves that no message was handed on before
    // the refusal.
    if (!whole)
        messages.emplace_back("refused", 0);
    return messages;
}

std::string framed(std::initializer_list<std::string> messages)
{
    // Builds a batch by hand: the mark byte, then for each message a 4-byte little-endian length
    // and its bytes. For example, "\x01a" becomes 02 00 00 00 followed by those two bytes.
    std::string packet(1, char(wire::batchMark));
    for (const std::string &m : messages) {
        for (int i = 0; i < 4; ++i)
            packet += char((m.size() >> (8 * i)) & 0xff);
        packet += m;
    }
    return packet;
}

} // namespace

TEST(IpcWire, MessagesQueuedTogetherShareAPacketThatTheOtherSideTakesApart)
{
    // A lone message travels in its own form, its descriptors with it.
    std::vector<FileHandle> two{openNull(), openNull()};
    wire::OutgoingBatch<std::string> lone;
    // A lone message with descriptors keeps its own form and has no batch mark.
    ASSERT_TRUE(lone.add("\x01lone", 5, two));
    EXPECT_EQ(std::string(lone.data(), lone.size()), "\x01lone");
    EXPECT_EQ(lone.handles().size(), 2u);
    std::vector<FileHandle> none;
    EXPECT_FALSE(lone.add("\x01next", 5, none)) << "a message joined one with descriptors";

    // Messages without descriptors join until the batch is full; one with descriptors starts a packet of its own.
    wire::OutgoingBatch<std::string> batch;
    ASSERT_TRUE(batch.add("\x01one", 4, none));
    // A batch of one message is still just that message, with no framing.
    EXPECT_EQ(std::string(batch.data(), batch.size()), "\x01one");
    ASSERT_TRUE(batch.add("\x01two", 4, none));
    std::vector<FileHandle> one{openNull()};
    // A message with descriptors is refused by a batch that already holds others, and it keeps its
    // descriptor.
    EXPECT_FALSE(batch.add("\x01" "fd", 3, one));
    EXPECT_EQ(one.size(), 1u) << "a refused message lost its descriptor";
    // Half of batchLimit fits after the two small messages. A second half, plus framing, would
    // pass the limit and is refused.
    const std::string big(wire::batchLimit / 2, '\x01');
    EXPECT_TRUE(batch.add(big.data(), big.size(), none));
    EXPECT_FALSE(batch.add(big.data(), big.size(), none));
    EXPECT_EQ(batch.count(), 3u);
    EXPECT_LE(batch.size(), wire::batchLimit);

    std::string error;
    const auto messages = split(std::string_view(batch.data(), batch.size()), {}, &error);
    ASSERT_EQ(messages.size(), 3u) << error;
    EXPECT_EQ(messages[0].first, "\x01one");
    EXPECT_EQ(messages[1].first, "\x01two");
    EXPECT_EQ(messages[2].first, big);
    // A packet without the batch mark is one message that takes all the descriptors.
    EXPECT_EQ(split("\x01lone", {openNull(), openNull()}, &error),
              (std::vector<std::pair<std::string, std::size_t>>{{"\x01lone", 2}}));

    // A malformed batch is refused whole: none of its messages is handed on.
    struct Case
    {
        const char *name;
        std::string packet;
        std::size_t descriptors = 0;
    };
    // "descriptors" refuses a batch that arrives with a descriptor. "a message cut short" keeps 13
    // of the 15 framed bytes (1 + 4 + 2 + 4 + 4), cutting two bytes off the last message. "a
    // length beyond the packet" declares 0x7fffffff bytes but is followed by only three.
    const Case bad[] = {
        {"no message", framed({})},
        {"descriptors", framed({"\x01" "a", "\x01" "b"}), 1},
        {"a message of no bytes", framed({"\x01" "a", ""})},
        {"a length cut short", framed({"\x01" "a"}) + std::string(2, '\0')},
        {"a message cut short", framed({"\x01" "a", "\x01" "bcd"}).substr(0, 13)},
        {"a length beyond the packet", framed({"\x01" "a"}) + std::string("\xff\xff\xff\x7f" "abc", 7)},
    };
    for (const Case &c : bad) {
        std::vector<FileHandle> handles;
        for (std::size_t i = 0; i < c.descriptors; ++i)
            handles.push_back(openNull());
        error.clear();
        EXPECT_EQ(split(c.packet, std::move(handles), &error),
                  (std::vector<std::pair<std::string, std::size_t>>{{"refused", 0}}))
            << c.name;
        // Every refusal must also give a reason.
        EXPECT_FALSE(error.empty()) << c.name;
    }
}
