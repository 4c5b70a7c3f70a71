#pragma once

#include "Misc/Plain/UniqueFd.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace tarn::helper {

class ChildListing;

class ProcessContext;

// Told about every event of every node of a tree; all calls come on the thread the tree lives on.
class ProcessContextDelegate
{
public:
    virtual void processContextDidChange(ProcessContext &context) = 0;
    virtual void processContextDidExit(ProcessContext &context) = 0;

protected:
    ~ProcessContextDelegate() = default;
};

// The interpreters whose first argument names the program that really runs, in the order they are tried.
const QStringList &interpreterNames();

struct DisplayNames
{
    QString command;     // the program's name
    QString commandArgs; // the name and its arguments, joined by single spaces
    friend bool operator==(const DisplayNames &, const DisplayNames &) = default;
};

// The names to show for an argument vector: the file name of the program, or of the script an interpreter runs.
// None when the vector gives no name (empty, or a first element made of slashes only).
std::optional<DisplayNames> displayNames(const QStringList &arguments);

// One node of a live tree mirroring a process and its descendants. The tree lives on one thread with a Qt event
// loop (the login session's monitor queue): nodes are made, polled, read and destroyed there only.
//
// Exits come from a pidfd per node, the moment they happen. The kernel gives no fork or exec notice to an
// unprivileged process, so poll() re-reads children and argument vectors and reports only what changed.
// A parent owns its children; the link up is weak, so a node that leaves its parent goes with its subtree (its
// children, re-parented by the kernel, are no longer ours to show).
class ProcessContext : public std::enable_shared_from_this<ProcessContext>
{
public:
    // Watches `pid` and discovers the subtree that exists now. None when the process is already gone; for a child
    // node also when `pid` is no longer a live child of `parent` (the pid was reused, or the child is a zombie).
    static std::shared_ptr<ProcessContext> create(pid_t pid, std::weak_ptr<ProcessContextDelegate> delegate,
                                                  const std::shared_ptr<ProcessContext> &parent = {});
    ~ProcessContext();
    ProcessContext(const ProcessContext &) = delete;
    ProcessContext &operator=(const ProcessContext &) = delete;

    pid_t pid() const { return m_pid; }
    std::shared_ptr<ProcessContext> parent() const { return m_parent.lock(); }
    const std::vector<std::shared_ptr<ProcessContext>> &children() const { return m_children; }
    const std::optional<QStringList> &arguments() const { return m_arguments; }
    const QString &command() const { return m_command; }
    const QString &commandArgs() const { return m_commandArgs; }
    bool hasExited() const { return m_exited; }

    // This node when its pid matches, else the first hit among the children, last child first, depth first.
    std::shared_ptr<ProcessContext> find(pid_t pid);

    // Re-reads the children, keeping the nodes of pids still listed.
    void refreshChildren();
    // Re-reads the argument vector; unreadable or empty, the display names stay as they were.
    void refreshCommand();

    // Looks for forks and execs in this node and its subtree and reports each node that changed.
    void poll();

private:
    ProcessContext(pid_t pid, UniqueFd pidfd, std::weak_ptr<ProcessContextDelegate> delegate,
                   std::weak_ptr<ProcessContext> parent);
    void start();
    void poll(const ChildListing &listing);
    void replaceChildren(const std::vector<pid_t> &pids);
    void applyArguments(std::optional<QStringList> arguments);
    bool processHasEnded() const;
    void handleExit();
    void reportChange();

    const pid_t m_pid;
    UniqueFd m_pidfd;
    QSocketNotifier *m_exitNotifier = nullptr;
    std::weak_ptr<ProcessContextDelegate> m_delegate;
    std::weak_ptr<ProcessContext> m_parent;
    std::vector<std::shared_ptr<ProcessContext>> m_children;
    std::optional<QStringList> m_arguments;
    QString m_command;
    QString m_commandArgs;
    bool m_exited = false;
};

} // namespace tarn::helper
