#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tarn::test {

// A folder on a FUSE mount of its own (tarn-stalling-folder) that stops answering on demand: while stalled, every
// call on it blocks in the kernel until the stall ends, as on a network mount whose server hangs. Its end lifts the
// stall, unmounts and ends the file system's process. It can also play a full disk.
class StallingFolder
{
public:
    StallingFolder();
    ~StallingFolder();
    StallingFolder(const StallingFolder &) = delete;
    StallingFolder &operator=(const StallingFolder &) = delete;

    // Whether /dev/fuse can be used here and the file system's program was built; tests skip without them.
    static bool isAvailable();
    bool isMounted() const { return m_mounted; }
    QString errorString() const { return m_error; }

    // The mount point.
    QString path() const;
    void setStalled(bool stalled);
    // While full, every write on the mount fails with ENOSPC.
    void setFull(bool full);

private:
    QTemporaryDir m_root;
    QProcess m_process;
    bool m_mounted = false;
    QString m_error;
};

} // namespace tarn::test
