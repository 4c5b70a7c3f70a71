/*
 * Owns a named Unix listening socket whose accepts run on a private serial queue. resume makes the
 * socket under the mutex, then posts to the queue the creation of a read notifier whose
 * activations drain pending peers through Private::accept. invalidate unlinks the socket file and
 * posts Private::stop, which drops the notifier and closes the socket on that same queue. Private
 * is held by a shared_ptr so posted blocks keep it alive after the Listener is gone, and the
 * destructor hands the queue to retireQueue instead of waiting for it.
 */
#include "Platform/IPC/Listener.h"

#include "Misc/Dispatch/SerialQueue.h"
#include "Platform/IPC/Connection.h"
#include "Platform/IPC/Retire.h"
#include "Platform/IPC/Socket.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QtDebug>

#include <cerrno>
#include <mutex>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::ipc {

struct Listener::Private
{
    explicit Private(QString name) : serviceName(std::move(name)) {}

    void accept();
    void stop();

    QString serviceName;
    std::unique_ptr<dispatch::SerialQueue> queue;
    std::mutex mutex;
    AcceptHandler onAccept;
    QString path;
    // The socket file's inode as resume found it; invalidate compares against it before unlinking.
    ino_t inode = 0;
    FileHandle socket;
    // Makes a repeated resume return true without a new socket, and an invalidate before resume do
    // nothing.
    bool resumed = false;
    QSocketNotifier *notifier = nullptr; // queue thread only
};

Listener::Listener(QString serviceName) : d(std::make_shared<Private>(std::move(serviceName)))
{
    d->queue = std::make_unique<dispatch::SerialQueue>(QStringLiteral("io.tarnssh.ipc.listener.") + d->serviceName);
}

Listener::~Listener()
{
    // Invalidate comes first so its stop block is posted before the queue is handed off.
    invalidate();
    retireQueue(std::move(d->queue));
}

void Listener::setAcceptHandler(AcceptHandler handler)
{
    std::lock_guard lock(d->mutex);
    d->onAccept = std::move(handler);
}

const QString &Listener::serviceName() const
{
    return d->serviceName;
}

QString Listener::socketPath() const
{
    std::lock_guard lock(d->mutex);
    return d->path;
}

bool Listener::resume(QString *error)
{
    std::lock_guard lock(d->mutex);
    if (d->resumed)
        return true;
    const auto path = socket::servicePath(d->serviceName, error);
    if (!path)
        return false;
    FileHandle listening = socket::listenAt(*path, error);
    if (!listening.isValid())
        return false;
    // The inode is read back from the path so invalidate can tell this socket file from one that a
    // later listener put under the same name.
    struct stat st {};
    if (::stat(QFile::encodeName(*path).constData(), &st) == 0)
        d->inode = st.st_ino;
    d->path = *path;
    d->socket = listening;
    d->resumed = true;
    // The notifier is made on the queue's thread with the queue's context as parent, since it
    // lives and fires there; p keeps Private alive until the block runs.
    d->queue->async([p = d, context = d->queue->context()] {
        p->notifier = new QSocketNotifier(p->socket.descriptor(), QSocketNotifier::Read, context);
        QObject::connect(p->notifier, &QSocketNotifier::activated, p->notifier, [raw = p.get(), context] {
            const dispatch::SerialQueue::Running running(context);
            raw->accept();
        });
    });
    return true;
}

void Listener::invalidate()
{
    std::lock_guard lock(d->mutex);
    if (!d->resumed)
        return;
    d->resumed = false;
    // The file goes only while it is still ours: a later listener may have taken the name.
    struct stat st {};
    const QByteArray encoded = QFile::encodeName(d->path);
    if (::stat(encoded.constData(), &st) == 0 && st.st_ino == d->inode)
        ::unlink(encoded.constData());
    // The descriptor is closed on the queue, after the notifier is gone, so accept never runs on a
    // closed socket.
    d->queue->async([p = d] { p->stop(); });
}

void Listener::Private::stop()
{
    if (notifier) {
        // Disabled before deleteLater so no further activation is delivered in between.
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    // The mutex guards socket against resume, which assigns it from another thread.
    std::lock_guard lock(mutex);
    socket = FileHandle();
}

void Listener::Private::accept()
{
    for (;;) {
        // Non-blocking accept in a loop takes every pending peer until EAGAIN.
        const int fd = ::accept4(socket.descriptor(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // EINTR and ECONNABORTED concern one attempt or one peer only, so the loop tries
            // again.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            qWarning("ipc: accept on %s failed: %s", qPrintable(serviceName), qPrintable(socket::errorText(errno)));
            // Out of descriptors or memory: the pending peer stays readable, so pause instead of spinning.
            notifier->setEnabled(false);
            // The notifier is the timer's context, so the re-enable is dropped if the notifier is
            // deleted first.
            QTimer::singleShot(100, notifier, [n = notifier] { n->setEnabled(true); });
            return;
        }
        // Adopting at once closes the descriptor on every path below, including a rejected peer.
        FileHandle accepted = FileHandle::adopt(fd);
        const auto peer = socket::peerCredentials(fd);
        if (!peer || peer->uid != ::geteuid())
            continue; // closed without a word
        AcceptHandler handler;
        {
            std::lock_guard lock(mutex);
            handler = onAccept;
        }
        auto connection = Connection::adopt(std::move(accepted), *peer);
        if (!handler || !handler(connection))
            connection->invalidate();
    }
}

} // namespace tarn::ipc
