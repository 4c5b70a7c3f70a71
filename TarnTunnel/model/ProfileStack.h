#pragma once

#include "Platform/ObjectStore/Context.h"
#include "Platform/ObjectStore/Store.h"

#include <QString>

#include <memory>

namespace tarn {

// The profile store "TarnSSH.sqlite" and its view context, which every list, menu, query and session works with.
// Other contexts of the store (the editor's, the synchronisation's) and the view context merge each other's saves,
// key by key, the values changed in memory winning.
class ProfileStack
{
public:
    static constexpr char storeFileName[] = "TarnSSH.sqlite";

    // The instance of the run, opened on first use (main thread). The program stops with "Unresolved error ..."
    // when the store cannot be opened. Its store is closed when the program ends normally (the application object
    // destroyed, or exit()); the objects stay readable after that, saves fail.
    static ProfileStack &shared();
    // Opens the instance of the run now, for a program that says itself why it cannot start: false, with the
    // store's reason in `error`, where shared() would stop the program.
    static bool openShared(QString *error);
    // Starts reading the instance's store on a thread of its own, for a start that has other work to do meanwhile
    // (connecting to the display): the first openShared() or shared() waits for it and takes the store it read, or
    // its failure. Only for a process that holds the instance lock already, before anything uses the store.
    static void beginOpeningShared();
    // The store file in the application's data folder, as the environment names it now (like every other path of
    // Paths): a test process that gives each case a home of its own finds each case's store.
    static QString storeURL();

    // Opens the store at `path`, its folder made private (0700) first; throws ostore::StoreError when it cannot.
    explicit ProfileStack(const QString &path);
    // Takes a store opened already (on another thread, say); main thread.
    explicit ProfileStack(std::shared_ptr<ostore::Store> store);

    ostore::Store &store() const { return *m_store; }
    std::shared_ptr<ostore::Store> storePtr() const { return m_store; }
    ostore::Context &viewContext() const;
    // A main-thread context of its own (the editor's), merging the saves of the others.
    std::shared_ptr<ostore::Context> newContext() const;

    // What the program says when it stops for a store that does not open.
    static QString unresolvedErrorMessage(const std::exception &error);

private:
    std::shared_ptr<ostore::Store> m_store;
};

// The context given, or the view context of the shared stack.
ostore::Context &contextOrView(ostore::Context *context);

} // namespace tarn
