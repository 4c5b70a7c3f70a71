/*
 * Tests Pipe and UniqueFd with real descriptors, using fcntl F_GETFD as the check for whether a
 * descriptor is open. Pipe's two ends are distinct close-on-exec descriptors owned by handles that
 * outlive close(). UniqueFd keeps exactly one owner across moves, closes what it held on
 * move-assignment, gives up ownership on release and reports a failed close as its errno value.
 */
#include "Misc/Pipe.h"
#include "Misc/Plain/UniqueFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

using tarn::Pipe;
using tarn::UniqueFd;

namespace {

bool isOpen(int fd)
{
    // F_GETFD returns -1 on a descriptor that is not open.
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

TEST(Pipe, CarriesBytesAndClosesBothEndsWithTheObject)
{
    int readFd = -1;
    int writeFd = -1;
    {
        Pipe pipe;
        readFd = pipe.fileHandleForReading().get();
        writeFd = pipe.fileHandleForWriting().get();
        ASSERT_NE(readFd, writeFd);
        EXPECT_TRUE(::fcntl(readFd, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(::fcntl(writeFd, F_GETFD) & FD_CLOEXEC);

        ASSERT_EQ(::write(writeFd, "hello", 5), 5);
        pipe.close(); // the handles stay usable: they own the descriptors
        // Closing the writing end is what lets the second read see end of file after the five
        // bytes.
        pipe.fileHandleForWriting().reset();
        char text[16] = {};
        EXPECT_EQ(::read(readFd, text, sizeof text), 5);
        EXPECT_STREQ(text, "hello");
        EXPECT_EQ(::read(readFd, text, sizeof text), 0) << "end of file once the writing end is closed";
        EXPECT_FALSE(isOpen(writeFd));
    }
    // Leaving the scope closes the reading end with the object.
    EXPECT_FALSE(isOpen(readFd));
}

TEST(UniqueFd, OwnsExactlyOneDescriptorAcrossMovesAndReleases)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd first(fds[0]);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.isValid());
    EXPECT_EQ(second.get(), fds[0]);

    UniqueFd third(fds[1]);
    third = std::move(second); // closes what `third` held
    EXPECT_FALSE(isOpen(fds[1]));
    EXPECT_TRUE(isOpen(fds[0]));

    // After release the object is empty, so it no longer closes fds[0]; the descriptor is handed
    // on to again below.
    const int released = third.release();
    EXPECT_FALSE(third.isValid());
    EXPECT_TRUE(isOpen(released)) << "release gives the descriptor up without closing it";
    UniqueFd again(released);
    EXPECT_EQ(again.close(), 0);
    EXPECT_FALSE(isOpen(released));
    EXPECT_EQ(again.close(), 0) << "closing twice never reaches another descriptor";
}

TEST(UniqueFd, CloseReportsTheErrorNumber)
{
    // A descriptor number that is not open: close returns EBADF instead of -1, and the object is
    // invalid even after the failed close.
    UniqueFd notOpen(987654);
    EXPECT_EQ(notOpen.close(), EBADF);
    EXPECT_FALSE(notOpen.isValid());
}
