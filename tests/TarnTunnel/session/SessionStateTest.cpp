// Session states: the sets the engine tests, the texts and the shared status images; the launch settings' record.
#include "TarnTunnel/session/SFTPCommand.h"
#include "TarnTunnel/session/SessionState.h"
#include "TarnTunnel/session/StatusImages.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarn;

namespace {

// One row of expectations per state: whether connecting and disconnecting are allowed, whether the
// state counts as busy, the exact display text, and the accessor of the status image the state
// must share.
struct StateRow
{
    SessionState state;
    const char *text;
    bool mayConnect;
    bool mayDisconnect;
    bool busy;
    // A function returning a reference, so the loop compares the image's address with the shared
    // image's address rather than its pixels.
    const QIcon &(*image)();
};

// Only notConnected, disconnected and abnormalDisconnect may connect, and those are exactly the
// rows that may not disconnect. Every state in between is busy except connected. The nine states
// map onto the four shared images. The texts end in U+2026, a single ellipsis character rather
// than three dots.
const StateRow stateRows[] = {
    {SessionState::notConnected, "Not Connected", true, false, false, statusNoneImage},
    {SessionState::retrying, "Connection failed, retry after 3s\u2026", false, true, true, statusPartiallyAvailableImage},
    {SessionState::connecting, "Connecting\u2026", false, true, true, statusPartiallyAvailableImage},
    {SessionState::jumping, "Jumping\u2026", false, true, true, statusPartiallyAvailableImage},
    {SessionState::authenticating, "Authenticating\u2026", false, true, true, statusPartiallyAvailableImage},
    {SessionState::connected, "Connected", false, true, false, statusAvailableImage},
    {SessionState::disconnecting, "Disconnecting\u2026", false, true, true, statusPartiallyAvailableImage},
    {SessionState::disconnected, "Disconnected", true, false, false, statusNoneImage},
    {SessionState::abnormalDisconnect, "Abnormal Disconnect", true, false, false, statusUnavailableImage},
};

TEST(SessionStateTest, EachStateHasItsSetsTextAndSharedImage)
{
    for (const StateRow &row : stateRows) {
        // Labels any failure with the row's text, so a failing state can be told apart inside the
        // one loop.
        SCOPED_TRACE(row.text);
        EXPECT_EQ(canConnect(row.state), row.mayConnect);
        EXPECT_EQ(canDisconnect(row.state), row.mayDisconnect);
        EXPECT_EQ(isBusy(row.state), row.busy);
        // The row texts are UTF-8 literals, so fromUtf8 is needed for the ellipsis to compare
        // equal to the returned QString.
        EXPECT_EQ(description(row.state), QString::fromUtf8(row.text));
        // The same object on every call and for every state that shares the dot.
        EXPECT_EQ(&image(row.state), &row.image());
        // Two calls for the same state must yield one object, so the image is not rebuilt on each
        // call.
        EXPECT_EQ(&image(row.state), &image(row.state));
    }
}

TEST(SessionStateTest, StatusImagesAreDistinct12By12Dots)
{
    // The four shared images, taken by address as the accessors return references.
    const QIcon *images[] = {&statusNoneImage(), &statusPartiallyAvailableImage(), &statusUnavailableImage(),
                             &statusAvailableImage()};
    QList<QRgb> centres;
    for (const QIcon *icon : images) {
        ASSERT_FALSE(icon->isNull());
        // Each icon must offer exactly one size, 12 by 12, and no other.
        EXPECT_EQ(icon->availableSizes(), QList<QSize>{QSize(12, 12)});
        const QImage pixels = icon->pixmap(statusImageSize).toImage();
        // Pixel (0, 0) must have zero alpha.
        EXPECT_EQ(qAlpha(pixels.pixel(0, 0)), 0) << "the corners stay transparent";
        // Pixel (6, 6) is the centre of a 12 by 12 image. Its colour is collected so that every
        // pair can be compared below.
        centres.append(pixels.pixel(6, 6));
    }
    // Four images give six pairs, and each pair must differ in its centre colour.
    for (qsizetype i = 0; i < centres.size(); ++i)
        for (qsizetype j = i + 1; j < centres.size(); ++j)
            EXPECT_NE(centres[i], centres[j]) << i << " and " << j;
}

TEST(SessionStateTest, ConfigCopiesShareThePipeEnds)
{
    SecureSessionConfig config;
    // A default config's gridSize decodes to 20 rows and 80 columns; the locale and terminfo
    // options are off or empty.
    EXPECT_EQ(gridRows(config.gridSize), 20);
    EXPECT_EQ(gridColumns(config.gridSize), 80);
    EXPECT_FALSE(config.setLocale);
    EXPECT_FALSE(config.termInfo.has_value());

    // pipe fills fds[0] with the read end and fds[1] with the write end. Each is wrapped in a
    // shared_ptr, so config copies share ownership instead of each getting a descriptor.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    config.stdinHandle = std::make_shared<const UniqueFd>(fds[0]);
    config.stdoutHandle = std::make_shared<const UniqueFd>(fds[1]);
    // A negative count is stored to check that the copy keeps the signed value, -1.
    config.retryAttempts = qint16(-1);

    SecureSessionConfig copy = config;
    // Pointer equality: the copy holds the very same UniqueFd object, not a duplicate.
    EXPECT_EQ(copy.stdinHandle.get(), config.stdinHandle.get());
    EXPECT_EQ(copy.retryAttempts, -1);
    // Resetting the original drops its shared_ptrs, which leaves the copy as the only owner of
    // both ends.
    config = SecureSessionConfig{};
    // The ends stay open while any copy holds them.
    EXPECT_EQ(::write(copy.stdoutHandle->get(), "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(copy.stdinHandle->get(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
}

TEST(SessionStateTest, StateChangesAreAnnouncedWithTheSessionAndTheNewState)
{
    // The spy records each emission of the process-wide SessionEvents object as a list of its
    // arguments.
    QSignalSpy spy(&SessionEvents::shared(), &SessionEvents::sessionStateDidChange);
    QObject session;
    Q_EMIT SessionEvents::shared().sessionStateDidChange(&session, SessionState::jumping);
    ASSERT_EQ(spy.size(), 1);
    // spy[0] is the first emission; argument 0 is the session and argument 1 the new state.
    EXPECT_EQ(spy[0][0].value<QObject *>(), &session);
    EXPECT_EQ(spy[0][1].value<SessionState>(), SessionState::jumping);
}

} // namespace

namespace {

TEST(SFTPCommandTest, NumbersOutsideTheTableAreNoCommandAndOnlyTheFourCopiesAreTransfers)
{
    // The table covers raw numbers 1 to 27; 0, 28 and negatives all give an empty optional.
    EXPECT_FALSE(tarn::sftpCommand(0));
    EXPECT_FALSE(tarn::sftpCommand(28));
    EXPECT_FALSE(tarn::sftpCommand(-6));
    EXPECT_EQ(tarn::sftpCommand(1), tarn::SFTPCommand::I_CHDIR);
    EXPECT_EQ(tarn::sftpCommand(27), tarn::SFTPCommand::I_PROGRESS);
    int transfers = 0;
    // Dereferencing is done without a check because every number from 1 to 27 was shown above to
    // lie in the table.
    for (qint64 raw = 1; raw <= 27; ++raw)
        transfers += tarn::isTransfer(*tarn::sftpCommand(raw)) ? 1 : 0;
    // Exactly four of the 27 commands are transfers, and the loop below names those four.
    EXPECT_EQ(transfers, 4);
    for (const auto command : {tarn::SFTPCommand::I_GET, tarn::SFTPCommand::I_PUT, tarn::SFTPCommand::I_REGET,
                               tarn::SFTPCommand::I_REPUT})
        EXPECT_TRUE(tarn::isTransfer(command));
    // Raw number 6 maps to I_GET.
    EXPECT_EQ(tarn::sftpCommand(6), tarn::SFTPCommand::I_GET);
}

} // namespace
