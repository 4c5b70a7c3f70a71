/*
 * Tests the procfs parsers and readers, the display names derived from argument vectors, and
 * ProcessContext, a tree of nodes that mirrors a process and its descendants. Every ProcessContext
 * is created, polled and destroyed inside SerialQueue::sync, and nodes report changes and exits to
 * a shared delegate. TreeRecorder counts those exits per pid under a mutex, so a test can check
 * that each exit is reported exactly once. PipelineShell starts a real shell in a process group of
 * its own, so a single killpg ends the shell and both of its sleeps.
 */
#include "Misc/Dispatch/SerialQueue.h"
#include "TarnTunnelHelper/ProcFs.h"
#include "TarnTunnelHelper/ProcessContext.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <mutex>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so that posix_spawn can pass the test's own environment on to the shell.
extern char **environ;

using namespace tarn::helper;
using tarn::test::waitUntil;

namespace {

// A QByteArray built from a bare literal would stop at its first NUL; the explicit size keeps
// embedded NULs.
QByteArray bytes(const char *data, std::size_t size)
{
    return QByteArray(data, static_cast<qsizetype>(size));
}

// A zombie ('Z') has ended but is not yet reaped, so it counts as gone, as does a pid with no stat
// at all.
bool isGone(pid_t pid)
{
    const auto stat = processStat(pid);
    return !stat || stat->state == 'Z';
}

} // namespace

// The input is NUL-separated: a trailing NUL adds no empty element, a last argument with no NUL is
// still kept, "a\0\0b\0" keeps the empty middle element, and the bytes are decoded as UTF-8.
TEST(ProcFsParsers, CommandLine)
{
    const struct
    {
        QByteArray input;
        QStringList expected;
    } cases[] = {
        {bytes("/usr/bin/vim\0notes.txt\0", 23), {u"/usr/bin/vim"_qs, u"notes.txt"_qs}},
        {QByteArray(), {}},
        {bytes("sshd: user@pts/0", 16), {u"sshd: user@pts/0"_qs}}, // rewritten, no trailing NUL
        {bytes("a\0\0b\0", 5), {u"a"_qs, QString(), u"b"_qs}},
        {bytes("caf\xc3\xa9\0", 6), {u"caf\u00e9"_qs}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseCommandLine(c.input), c.expected) << c.input.toHex().constData();
}

// The input is a list of pids separated by spaces. Parsing stops at the first token that is not a
// pid in range and keeps those before it: "12 x 7" gives {12}, and an overflowing first token
// gives an empty list.
TEST(ProcFsParsers, ChildList)
{
    const struct
    {
        QByteArray input;
        std::vector<pid_t> expected;
    } cases[] = {
        {"12 345 ", {12, 345}},
        {"12 345", {12, 345}},
        {"", {}},
        {" \n", {}},
        {"12 x 7", {12}},
        {"99999999999999 1", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseChildList(c.input), c.expected) << c.input.constData();
}

TEST(ProcFsParsers, StatLine)
{
    // The name field itself holds ") (", so the state comes after the last ')'. That gives state
    // S, then 17, 4240 and 4239, where 17 is the parent and 4239 the session.
    const auto stat = parseProcessStat("4242 (a b) c) (d) S 17 4240 4239 34816 0 4194304 12 0");
    ASSERT_TRUE(stat);
    EXPECT_EQ(*stat, (ProcessStat{4242, 'S', 17, 4240, 4239}));

    // The rejected inputs are: empty, an unclosed name, a state with no numbers after it, a
    // non-numeric pid, a non-numeric field, and too few fields.
    for (const QByteArray &malformed : {QByteArray(), QByteArray("4242 (x"), QByteArray("4242 (x) S"),
                                       QByteArray("x (y) S 1 2 3"), QByteArray("1 (y) S one 2 3"),
                                       QByteArray("1 (y) S 1 2"), QByteArray("1 (y) S 1 2 three")})
        EXPECT_FALSE(parseProcessStat(malformed)) << malformed.constData();
}

// The test reads its own entries. It sees state 'R' because the process is running while it reads
// its own stat, and pid 0 has no procfs entry, so reading its arguments fails.
TEST(ProcFs, ReadsThisProcess)
{
    const auto arguments = processArguments(::getpid());
    ASSERT_TRUE(arguments);
    EXPECT_TRUE(arguments->first().endsWith(u"ProcessTreeTest"_qs)) << qPrintable(arguments->first());
    const auto stat = processStat(::getpid());
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->parent, ::getppid());
    EXPECT_EQ(stat->session, ::getsid(0));
    EXPECT_EQ(stat->state, 'R');
    EXPECT_FALSE(processArguments(0));
    EXPECT_TRUE(listChildProcesses(0x3ffffff).empty());
}

// Worked cases. argv[0] gives its basename ("vim"), and "-zsh" is kept as it stands. With python3,
// a script path replaces it by the script's basename, but "-m" keeps python3. bash with
// "./build.sh" gives "build.sh". shasum and nodejs stay as they are. "../up.py" and "~/x.py" give
// just the script name. A script of "/" keeps python3, and an argv[0] of "/" or "//", or an empty
// list, gives no names at all.
TEST(DisplayNames, FromArgumentVectors)
{
    const struct
    {
        QStringList arguments;
        std::optional<DisplayNames> expected;
    } cases[] = {
        {{u"/usr/bin/vim"_qs, u"notes.txt"_qs}, DisplayNames{u"vim"_qs, u"vim notes.txt"_qs}},
        {{u"-zsh"_qs}, DisplayNames{u"-zsh"_qs, u"-zsh"_qs}},
        {{u"/usr/bin/python3"_qs, u"/Users/u/bin/tool.py"_qs, u"-v"_qs}, DisplayNames{u"tool.py"_qs, u"tool.py -v"_qs}},
        {{u"bash"_qs, u"./build.sh"_qs, u"release"_qs}, DisplayNames{u"build.sh"_qs, u"build.sh release"_qs}},
        {{u"python3"_qs, u"-m"_qs, u"venv"_qs, u"env"_qs}, DisplayNames{u"python3"_qs, u"python3 -m venv env"_qs}},
        {{u"shasum"_qs, u"-a"_qs, u"256"_qs, u"file"_qs}, DisplayNames{u"shasum"_qs, u"shasum -a 256 file"_qs}},
        {{u"nodejs"_qs, u"/srv/app.js"_qs}, DisplayNames{u"nodejs"_qs, u"nodejs /srv/app.js"_qs}},
        {{u"php-fpm"_qs, u"--nodaemonize"_qs}, DisplayNames{u"php-fpm"_qs, u"php-fpm --nodaemonize"_qs}},
        {{u"/usr/bin/Python3"_qs, u"../up.py"_qs}, DisplayNames{u"up.py"_qs, u"up.py"_qs}},
        {{u"python3"_qs, u"~/x.py"_qs}, DisplayNames{u"x.py"_qs, u"x.py"_qs}},
        {{u"python3"_qs, u"/"_qs}, DisplayNames{u"python3"_qs, u"python3 /"_qs}},
        {{u"/"_qs}, std::nullopt},
        {{u"//"_qs, u"x"_qs}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(displayNames(c.arguments), c.expected) << qPrintable(c.arguments.join(u'|'));
}

namespace {

// Delegate calls may come from the queue rather than the test thread, so every counter is read and
// written under the mutex.
class TreeRecorder final : public ProcessContextDelegate
{
public:
    void processContextDidChange(ProcessContext &) override
    {
        std::lock_guard lock(m_mutex);
        ++m_changes;
    }
    void processContextDidExit(ProcessContext &context) override
    {
        std::lock_guard lock(m_mutex);
        ++m_exits[context.pid()];
    }
    int exits(pid_t pid)
    {
        std::lock_guard lock(m_mutex);
        // The count check keeps a lookup from inserting a zero entry for an unseen pid.
        return m_exits.count(pid) ? m_exits[pid] : 0;
    }

private:
    std::mutex m_mutex;
    int m_changes = 0;
    std::map<pid_t, int> m_exits;
};

// A shell running a background pipeline of two sleeps, in a process group of its own; ended and collected at the
// end of the case.
class PipelineShell
{
public:
    // POSIX_SPAWN_SETPGROUP with group 0 gives the shell a new process group whose id is its pid,
    // which the sleeps share. If the spawn fails, m_pid stays 0, and the test asserts that it is
    // positive.
    PipelineShell()
    {
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        // The background pipeline makes both sleeps children of this shell, which waits for them;
        // the test expects exactly those two children.
        const char *argv[] = {"/bin/sh", "-c", "sleep 30 | sleep 31 & wait", nullptr};
        if (posix_spawn(&m_pid, "/bin/sh", nullptr, &attributes, const_cast<char **>(argv), environ) != 0)
            m_pid = 0;
        posix_spawnattr_destroy(&attributes);
    }
    ~PipelineShell()
    {
        if (m_pid <= 0)
            return;
        // The sleeps are listed before the kill, because once the shell is gone they are no longer
        // its children. They are not this process's children either, so instead of reaping them
        // the code waits until isGone holds for each.
        const std::vector<pid_t> sleeps = listChildProcesses(m_pid);
        ::killpg(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        waitUntil([&] { return std::all_of(sleeps.begin(), sleeps.end(), isGone); });
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

// Gives the pids in the order of the node's children list.
std::vector<pid_t> childPids(const ProcessContext &node)
{
    std::vector<pid_t> pids;
    for (const auto &child : node.children())
        pids.push_back(child->pid());
    return pids;
}

} // namespace

TEST(ProcessTree, FollowsAPipelineItsExitsAndFinds)
{
    PipelineShell shell;
    ASSERT_GT(shell.pid(), 0);
    tarn::dispatch::SerialQueue queue(u"process-tree-test"_qs);
    auto recorder = std::make_shared<TreeRecorder>();
    std::shared_ptr<ProcessContext> root;
    // The queue runs the lambda and blocks until it returns, so the tree is touched only from that
    // queue, the final reset included.
    queue.sync([&] { root = ProcessContext::create(shell.pid(), recorder); });
    ASSERT_TRUE(root);

    std::vector<pid_t> sleeps;
    // The shell may not have forked its pipeline yet, so the test polls until exactly two children
    // named sleep appear and then records their pids.
    ASSERT_TRUE(waitUntil([&] {
        bool ready = false;
        queue.sync([&] {
            root->poll();
            const auto &children = root->children();
            ready = children.size() == 2
                && std::all_of(children.begin(), children.end(),
                               [](const auto &child) { return child->command() == u"sleep"_qs; });
            if (ready)
                sleeps = childPids(*root);
        });
        return ready;
    }));
    queue.sync([&] {
        EXPECT_EQ(root->command(), u"sh"_qs);
        EXPECT_EQ(root->commandArgs(), u"sh -c sleep 30 | sleep 31 & wait"_qs);
        // find searches the whole subtree: a child's pid gives its node, whose parent is root, and
        // the root's own pid gives root.
        const auto second = root->find(sleeps[1]);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->parent(), root);
        EXPECT_EQ(root->find(shell.pid()), root);
        EXPECT_FALSE(root->find(0x3ffffff));
    });

    // One sleep ends: its node goes, reported once, and its sibling keeps its place.
    ::kill(sleeps[0], SIGKILL);
    // The exit is reported asynchronously, so the test waits for it. The three further polls then
    // check that it is not reported a second time.
    ASSERT_TRUE(waitUntil([&] { return recorder->exits(sleeps[0]) > 0; }));
    for (int i = 0; i < 3; ++i)
        queue.sync([&] { root->poll(); });
    queue.sync([&] {
        EXPECT_EQ(childPids(*root), std::vector<pid_t>{sleeps[1]});
        EXPECT_EQ(root->children().front()->commandArgs(), u"sleep 31"_qs);
        EXPECT_FALSE(root->find(sleeps[0]));
    });
    EXPECT_EQ(recorder->exits(sleeps[0]), 1);
    EXPECT_EQ(recorder->exits(shell.pid()), 0);

    // The root's own exit, reported once however often the tree is polled afterwards.
    ::killpg(shell.pid(), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return recorder->exits(shell.pid()) > 0; }));
    queue.sync([&] {
        root->poll();
        EXPECT_TRUE(root->hasExited());
    });
    EXPECT_EQ(recorder->exits(shell.pid()), 1);
    queue.sync([&] { root.reset(); });
}

// create fails for a pid with no process, and also when it is given a parent node that is not the
// real parent.
TEST(ProcessTree, NoNodeForAProcessThatIsGoneOrNotAChild)
{
    tarn::dispatch::SerialQueue queue(u"process-tree-test"_qs);
    auto recorder = std::make_shared<TreeRecorder>();
    queue.sync([&] {
        EXPECT_FALSE(ProcessContext::create(0x3ffffff, recorder));
        // A live process is a child node only under its real parent.
        auto parent = ProcessContext::create(::getppid(), recorder);
        ASSERT_TRUE(parent);
        auto self = ProcessContext::create(::getpid(), recorder, parent);
        ASSERT_TRUE(self);
        EXPECT_EQ(self->parent(), parent);
        // The test's parent is not a child of the test process, so no node is made for it under
        // self.
        EXPECT_FALSE(ProcessContext::create(::getppid(), recorder, self));
    });
}
