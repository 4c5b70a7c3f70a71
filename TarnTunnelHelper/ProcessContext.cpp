/*
 * Mirrors the process tree under one pid as ProcessContext nodes. Each node holds a pidfd, and a
 * QSocketNotifier reports the process's exit when that pidfd turns readable. create() checks the
 * pid, then start() reads the arguments and builds the children recursively. poll() compares each
 * node's listed children and arguments with what it holds, rebuilds the children and reports
 * changes to the delegate. It then recurses only into children that existed before. On exit a node
 * marks itself, unlinks from its parent and reports exit, then change. displayNames derives a
 * short command name and a joined argument string, naming the script rather than its interpreter.
 */
#include "TarnTunnelHelper/ProcessContext.h"

#include "TarnTunnelHelper/ProcFs.h"

#include <QSocketNotifier>

#include <algorithm>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

int openPidfd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

QString lastPathPiece(const QString &path)
{
    // Empty pieces are skipped, so "/usr/bin/" gives "bin" and "/" gives an empty string.
    const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

} // namespace

const QStringList &interpreterNames()
{
    static const QStringList names{
        QStringLiteral("python"), QStringLiteral("ruby"),  QStringLiteral("node"),    QStringLiteral("nodejs"),
        QStringLiteral("php"),    QStringLiteral("perl"),  QStringLiteral("awk"),     QStringLiteral("sed"),
        QStringLiteral("tclsh"),  QStringLiteral("rscript"), QStringLiteral("slsh"),  QStringLiteral("sh"),
        QStringLiteral("ash"),    QStringLiteral("bash"),  QStringLiteral("dash"),    QStringLiteral("csh"),
        QStringLiteral("tcsh"),   QStringLiteral("scsh"),  QStringLiteral("ksh"),     QStringLiteral("zsh"),
        QStringLiteral("fish"),
    };
    return names;
}

std::optional<DisplayNames> displayNames(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return std::nullopt;
    QStringList a = arguments;
    a[0] = lastPathPiece(a[0]);
    if (a[0].isEmpty())
        return std::nullopt;

    if (a.size() >= 2) {
        const QString lowered = a[0].toLower();
        const auto &names = interpreterNames();
        // The first name that prefixes the program decides, even when a later one would match more of it.
        const auto match = std::find_if(names.begin(), names.end(),
                                        [&](const QString &name) { return lowered.startsWith(name); });
        // A prefix counts only when no ASCII letter follows it: "python3.11" matches "python",
        // "sh" matches exactly, and "shellcheck" is rejected after "sh".
        const bool isInterpreter = match != names.end()
            && !(match->size() < a[0].size() && isAsciiLetter(a[0].at(match->size())));
        if (isInterpreter) {
            const QString &script = a[1];
            // Only a path-like second argument is taken as the script. Example:
            // ["/usr/bin/python3", "./tool.py", "-v"] gives command "tool.py" and args "tool.py
            // -v", while "python -c ..." keeps "python3".
            if (script.startsWith(u"~/") || script.startsWith(u"./") || script.startsWith(u"../")
                || script.startsWith(u'/')) {
                const QString name = lastPathPiece(script);
                if (!name.isEmpty()) {
                    a.removeFirst();
                    a[0] = name;
                }
            }
        }
    }
    return DisplayNames{a[0], a.join(u' ')};
}

ProcessContext::ProcessContext(pid_t pid, UniqueFd pidfd, std::weak_ptr<ProcessContextDelegate> delegate,
                               std::weak_ptr<ProcessContext> parent)
    : m_pid(pid)
    , m_pidfd(std::move(pidfd))
    , m_delegate(std::move(delegate))
    , m_parent(std::move(parent))
{
}

ProcessContext::~ProcessContext()
{
    // The last reference may go inside the notifier's own signal.
    m_exitNotifier->setEnabled(false);
    m_exitNotifier->deleteLater();
}

std::shared_ptr<ProcessContext> ProcessContext::create(pid_t pid, std::weak_ptr<ProcessContextDelegate> delegate,
                                                       const std::shared_ptr<ProcessContext> &parent)
{
    UniqueFd pidfd(openPidfd(pid));
    if (!pidfd)
        return nullptr; // already gone
    // The root node, made without a parent, is not checked against any listing.
    if (parent) {
        // The listing and the pidfd are two steps: make sure the pidfd names the child that was listed.
        const auto stat = processStat(pid);
        // A zombie, a dead process, or a pid now held by a process that is not this parent's child
        // gives no node.
        if (!stat || stat->parent != parent->pid() || stat->state == 'Z' || stat->state == 'X')
            return nullptr;
    }
    std::shared_ptr<ProcessContext> node(new ProcessContext(pid, std::move(pidfd), std::move(delegate), parent));
    node->start();
    return node;
}

void ProcessContext::start()
{
    m_exitNotifier = new QSocketNotifier(m_pidfd.get(), QSocketNotifier::Read);
    // The notifier is the connection's context and the lambda holds only a weak pointer, so the
    // notifier keeps no node alive.
    QObject::connect(m_exitNotifier, &QSocketNotifier::activated, m_exitNotifier,
                     [weak = weak_from_this()] {
                         if (auto self = weak.lock())
                             self->handleExit();
                     });
    refreshCommand();
    refreshChildren();
}

std::shared_ptr<ProcessContext> ProcessContext::find(pid_t pid)
{
    if (pid == m_pid)
        return shared_from_this();
    // Depth-first, starting from the last child; gives null when the pid is not in this subtree.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        if (auto hit = (*it)->find(pid))
            return hit;
    }
    return nullptr;
}

void ProcessContext::refreshChildren()
{
    replaceChildren(listChildProcesses(m_pid));
}

void ProcessContext::replaceChildren(const std::vector<pid_t> &pids)
{
    auto self = shared_from_this(); // a delegate may drop the tree while we report
    // The old children are moved out so that each is either moved back, if it is still the same
    // process, or left in old and released when the call ends.
    std::vector<std::shared_ptr<ProcessContext>> old = std::move(m_children);
    m_children.clear();
    for (const pid_t pid : pids) {
        // A node whose process has ended is not kept even if its pid is listed again: that is another process.
        const auto kept = std::find_if(old.begin(), old.end(), [&](const auto &node) {
            return node && node->m_pid == pid && !node->m_exited && !node->processHasEnded();
        });
        if (kept != old.end()) {
            m_children.push_back(std::move(*kept));
            continue;
        }
        // create gives null for a pid that has died or is no longer this node's child; such pids
        // are left out.
        if (auto node = create(pid, m_delegate, self))
            m_children.push_back(std::move(node));
    }
    // A child that ended before its exit notice arrived still has its exit reported, exactly once.
    for (const auto &node : old) {
        // Entries moved back into m_children are null here (a moved-from shared_ptr), hence the
        // null check; only dropped nodes are examined.
        if (node && !node->m_exited && node->processHasEnded())
            node->handleExit();
    }
}

void ProcessContext::refreshCommand()
{
    applyArguments(processArguments(m_pid));
}

void ProcessContext::applyArguments(std::optional<QStringList> arguments)
{
    m_arguments = std::move(arguments);
    if (!m_arguments)
        return;
    if (const auto names = displayNames(*m_arguments)) {
        m_command = names->command;
        m_commandArgs = names->commandArgs;
    }
}

void ProcessContext::poll()
{
    poll(ChildListing::now());
}

void ProcessContext::poll(const ChildListing &listing)
{
    if (m_exited)
        return;
    auto self = shared_from_this();
    const std::vector<pid_t> pids = listing.childrenOf(m_pid);
    // The copy serves two purposes: comparing pids in order to detect a fork, and later telling
    // which children are new.
    const auto before = m_children;
    std::vector<pid_t> known;
    known.reserve(before.size());
    for (const auto &child : before)
        known.push_back(child->m_pid);
    // Any change in membership or order counts as a fork. Example: known [10, 11] against listed
    // [11, 10] rebuilds the children.
    const bool forked = pids != known;
    auto arguments = processArguments(m_pid);
    // An unreadable or empty cmdline compares as none, so a switch between readable and unreadable
    // also counts as an exec. applyArguments then keeps the previous command name.
    const bool execed = arguments != m_arguments;

    if (forked)
        replaceChildren(pids);
    if (execed)
        applyArguments(std::move(arguments));
    if (forked || execed)
        reportChange();

    // A node made just now has read its subtree afresh; the listing, older, would only undo that.
    const auto children = m_children; // a report may change the list under us
    for (const auto &child : children) {
        if (std::find(before.begin(), before.end(), child) != before.end())
            child->poll(listing);
    }
}

bool ProcessContext::processHasEnded() const
{
    pollfd pfd{m_pidfd.get(), POLLIN, 0};
    // Zero timeout, so the check never blocks: the pidfd is readable once the process has ended.
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN);
}

void ProcessContext::handleExit()
{
    if (m_exited)
        return;
    m_exited = true;
    m_exitNotifier->setEnabled(false); // a pidfd stays readable
    auto self = shared_from_this();
    if (auto parent = m_parent.lock()) {
        auto &siblings = parent->m_children;
        // Erasing the entry drops the parent's reference to this node; self keeps the node alive
        // through the reports that follow.
        const auto it = std::find_if(siblings.begin(), siblings.end(),
                                     [&](const auto &node) { return node->m_pid == m_pid; });
        if (it != siblings.end())
            siblings.erase(it);
    }
    // Exit is reported before change. Both are sent at most once per node, because m_exited is set
    // before either report.
    if (auto delegate = m_delegate.lock())
        delegate->processContextDidExit(*this);
    reportChange();
}

void ProcessContext::reportChange()
{
    if (auto delegate = m_delegate.lock())
        delegate->processContextDidChange(*this);
}

} // namespace tarn::helper
