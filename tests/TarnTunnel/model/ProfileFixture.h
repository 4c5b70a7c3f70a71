/*
 * Supplies the shared fixture for the model tests. ProfileStoreTest opens a ProfileStack on a
 * store file in its own temporary folder, and its helpers insert profiles, forwardings and tags
 * into a context. testRoot fixes the application's folders once per process, before any store is
 * opened. The PrintTo overloads let gtest show Qt strings and options readably in failure
 * messages.
 */
#pragma once

// A profile store in a temporary folder, with the application's folders under a temporary root for the run.

#include "Platform/ObjectStore/Context.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/LocalCommandApprovals.h"
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "TarnTunnel/model/Tag.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

// Quotes the text, so empty and blank strings are visible in failure output.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace tarn {
// Declared in tarn so that gtest's argument-dependent lookup finds it next to LocalCommandOption.
inline void PrintTo(const LocalCommandOption &option, std::ostream *os)
{
    *os << option.name.toStdString() << '=' << option.value.toStdString();
}
} // namespace tarn

namespace tarn::testing {

// The data, config and runtime folders of the whole test program, made once: the shared objects (the container,
// the shared profile stack) are made once per run and must keep finding them.
inline const QString &testRoot()
{
    // The lambda runs once, on the first call; the static QTemporaryDir inside it keeps the folder
    // until the program exits, so the override root names an existing folder for the whole run.
    static const QString path = [] {
        static QTemporaryDir root;
        Paths::setOverrideRoot(root.path());
        return root.path();
    }();
    return path;
}

class ProfileStoreTest : public ::testing::Test
{
protected:
    // testRoot is called before open, so the override root is already set when the stack is built.
    ProfileStoreTest()
    {
        testRoot();
        open();
    }

    QString storePath() const { return m_dir.filePath(QStringLiteral("TarnSSH.sqlite")); }
    void open() { m_stack = std::make_unique<ProfileStack>(storePath()); }
    // The old stack is destroyed before the new one opens the same file, so the two never hold the
    // file at the same time.
    void reopen()
    {
        m_stack.reset();
        open();
    }
    ProfileStack &stack() { return *m_stack; }
    ostore::Context &view() { return m_stack->viewContext(); }

    Profile *addProfile(const QString &name, const QString &address = QStringLiteral("example.org"),
                        ostore::Context *context = nullptr)
    {
        // A null context means the view context.
        auto *profile = (context ? *context : view()).insert<Profile>();
        profile->setName(name);
        profile->setAddress(address);
        return profile;
    }
    Forwarding *addForwarding(Profile *profile, qint16 priority, bool enabled = true)
    {
        // The forwarding goes into its profile's own context, so the relation stays within one
        // context.
        auto *forwarding = profile->context()->insert<Forwarding>();
        forwarding->setPriority(priority);
        forwarding->setEnabled(enabled);
        forwarding->setProfile(profile);
        return forwarding;
    }
    Tag *addTag(const QString &name, ostore::Context *context = nullptr)
    {
        auto *tag = (context ? *context : view()).insert<Tag>();
        tag->setName(name);
        return tag;
    }

private:
    // Declared before m_stack, so m_stack is destroyed first and the stack closes before the
    // folder is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<ProfileStack> m_stack;
};

template<class T>
QStringList namesOf(const std::vector<T *> &objects)
{
    QStringList names;
    for (const auto *object : objects)
        names.append(object->name());
    return names;
}

// An empty optional, meaning a failed fetch, becomes a one-item list, so a comparison fails with a
// readable value instead of crashing.
template<class T>
QStringList namesOf(const std::optional<std::vector<T *>> &objects)
{
    return objects ? namesOf(*objects) : QStringList{QStringLiteral("(fetch failed)")};
}

} // namespace tarn::testing
