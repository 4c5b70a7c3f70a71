#include "TarnTunnel/model/ProfileStack.h"

#include "Misc/FileSystem.h"
#include "Misc/Plain/HeapSteps.h"
#include "Platform/ObjectStore/Errors.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/ProfileModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <cstdlib>
#include <future>
#include <optional>

namespace tarn {

namespace {

// The folder of the store is the user's alone: made so, and tightened when found looser.
const QString &withPrivateFolder(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QString error;
    if (!makeOwnerOnlyFolders(folder, &error) || !restrictToOwner(folder, &error))
        qWarning("%s", qUtf8Printable(error));
    return path;
}

ProfileStack *sharedInstance = nullptr;
// The instance's store being read ahead (beginOpeningShared), until the instance takes it.
std::future<std::shared_ptr<ostore::Store>> storeAhead;
std::optional<plain::LargeHeapSteps> heapSteps;

std::shared_ptr<ostore::Store> openStore(const QString &path)
{
    return ostore::Store::open(withPrivateFolder(path), profileModel());
}

// Objects a part of a merge into the view context takes: a few milliseconds of the window's own work on them.
constexpr size_t viewMergeStep = 2000;

void closeSharedStore()
{
    if (sharedInstance)
        sharedInstance->store().close();
}

// The store read ahead, once its read has ended; the heap's steps go back to the library's then, whether the read
// failed or not.
std::shared_ptr<ostore::Store> takeStoreAhead()
{
    const auto endSteps = qScopeGuard([] { heapSteps.reset(); });
    return storeAhead.get();
}

// Opens the instance of the run unless it is open; throws as the constructor does.
void openSharedInstance()
{
    if (sharedInstance)
        return;
    // get() hands over the failure of the read ahead as this open's own.
    sharedInstance = storeAhead.valid() ? new ProfileStack(takeStoreAhead()) : new ProfileStack(ProfileStack::storeURL());
    // The store is closed at a normal exit, its journal folded into the file: as the application object goes (on
    // the main thread), or at exit() for a program that ends without destroying it.
    qAddPostRoutine(closeSharedStore);
    std::atexit(closeSharedStore);
}

} // namespace

ProfileStack::ProfileStack(const QString &path)
    : ProfileStack(openStore(path))
{
}

ProfileStack::ProfileStack(std::shared_ptr<ostore::Store> store)
    : m_store(std::move(store))
{
    m_store->viewContext().setAutomaticallyMergesChanges(true);
    // An import or a synchronisation of thousands of profiles reaches the window in parts, so that it goes on painting.
    m_store->viewContext().setMergeStep(viewMergeStep);
}

bool ProfileStack::openShared(QString *error)
{
    try {
        openSharedInstance();
    } catch (const std::exception &failure) {
        if (error)
            *error = QString::fromUtf8(failure.what());
        return false;
    }
    return true;
}

void ProfileStack::beginOpeningShared()
{
    if (sharedInstance || storeAhead.valid())
        return;
    // The rows are read on several threads while QApplication starts here: the heap grows in large steps until the
    // instance takes the store.
    heapSteps.emplace();
    storeAhead = std::async(std::launch::async, openStore, storeURL());
}

ProfileStack &ProfileStack::shared()
{
    static ProfileStack *instance = [] {
        try {
            openSharedInstance();
        } catch (const std::exception &error) {
            qFatal("%s", qUtf8Printable(unresolvedErrorMessage(error)));
        }
        return sharedInstance;
    }();
    return *instance;
}

QString ProfileStack::storeURL()
{
    return QDir(Paths::applicationDataFolder()).filePath(QLatin1String(storeFileName));
}

QString ProfileStack::unresolvedErrorMessage(const std::exception &error)
{
    QString details;
    if (const auto *storeError = dynamic_cast<const ostore::StoreError *>(&error))
        details = u"{code = " % QString::number(storeError->code()) % u'}';
    else
        details = QStringLiteral("{}");
    return u"Unresolved error " % QString::fromUtf8(error.what()) % u", " % details;
}

ostore::Context &ProfileStack::viewContext() const
{
    return m_store->viewContext();
}

std::shared_ptr<ostore::Context> ProfileStack::newContext() const
{
    auto context = m_store->newContext();
    context->setAutomaticallyMergesChanges(true);
    return context;
}

ostore::Context &contextOrView(ostore::Context *context)
{
    return context ? *context : ProfileStack::shared().viewContext();
}

} // namespace tarn
