#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace tarn::sync {

class SharedFolderError : public std::runtime_error
{
public:
    explicit SharedFolderError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The final name of a file being written is already taken. Nothing was replaced.
class NameTakenError : public SharedFolderError
{
public:
    using SharedFolderError::SharedFolderError;
};

// Tells whether a file is still the one seen before: a replaced or rewritten file differs.
struct FileIdentity
{
    quint64 device = 0, inode = 0;
    qint64 size = -1, modifiedNs = 0, changedNs = 0;

    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// The ensemble's tree under the cloud root: "<root>/<ensemble>/{stores,events,baselines,data}". Every file is
// written once under its final name by way of a hidden temporary name, flushed to disk and moved into place without
// ever replacing a file of that name, so a reader or a file-sync tool never sees half a file and no store's file is
// lost to another's. File names handed in must come from this program or from a listing that matched the strict
// patterns.
class SharedFolder
{
public:
    enum Sub { Stores, Events, Baselines, Data };

    SharedFolder(QString root, QString ensemble) : m_root(std::move(root)), m_ensemble(std::move(ensemble)) {}

    const QString &root() const { return m_root; }
    QString ensemblePath() const;
    QString path(Sub sub) const;

    bool isRootReachable() const;
    bool ensembleExists() const;
    void create() const; // throws SharedFolderError

    // Throws NameTakenError when the name exists, SharedFolderError on other failures. Without `flushFolder` the
    // new name is on disk only after flushFolder(sub), which a run of writes calls once at its end.
    void writeOnce(Sub sub, const QString &fileName, const QByteArray &body, bool flushFolder = true) const;
    void flushFolder(Sub sub) const;
    QStringList list(Sub sub) const; // visible regular files
    // Refuses files above the size bound; nothing with `error` set when unreadable.
    std::optional<QByteArray> read(Sub sub, const QString &fileName, QString &error) const;
    QDateTime modified(Sub sub, const QString &fileName) const;
    FileIdentity identity(Sub sub, const QString &fileName) const; // size -1: no such file
    bool remove(Sub sub, const QString &fileName) const;

    void writeRegistration(const QString &storeId, const QDateTime &leechDate) const;
    bool hasRegistration(const QString &storeId) const;
    void removeRegistration(const QString &storeId) const;

private:
    QString m_root;
    QString m_ensemble;
};

} // namespace tarn::sync
