#pragma once

// The library the benchmarks measure: `count` profiles with 3 forwardings and 2 of `tagCount` tags each, and every
// `pinnedEvery`-th one pinned (none with 0). Saved.

#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"

#include "Platform/ObjectStore/Context.h"

#include <QStringList>

namespace tarn::bench {

// Profile `i` of the library, with its forwardings and tags; not saved.
inline Profile *addLibraryProfile(ostore::Context &context, int i, int tagCount = 20)
{
    auto *profile = context.insert<Profile>();
    profile->setName(QStringLiteral("Profile %1 Zoë").arg(i));
    profile->setAddress(QStringLiteral("host%1.example.net").arg(i));
    profile->setUser(QStringLiteral("user%1").arg(i % 100));
    profile->setPort(22 + i % 3);
    profile->setNote(QStringLiteral("A note of a few words about profile %1.").arg(i));
    for (int f = 0; f < 3; ++f) {
        auto *forwarding = context.insert<Forwarding>();
        forwarding->setType(ForwardingType(f));
        forwarding->setBindPort(10000 + i % 5000 + f);
        forwarding->setTargetAddress(QStringLiteral("localhost"));
        forwarding->setTargetPort(80 + f);
        forwarding->setPriority(qint16(f));
        forwarding->setProfile(profile);
    }
    profile->setTags({QStringLiteral("tag %1").arg(i % tagCount), QStringLiteral("tag %1").arg((i + 7) % tagCount)},
                     &context);
    return profile;
}

inline void fillProfileLibrary(ostore::Context &context, int count, int pinnedEvery = 0, int tagCount = 20)
{
    for (int i = 0; i < count; ++i) {
        auto *profile = addLibraryProfile(context, i, tagCount);
        if (pinnedEvery > 0 && i % pinnedEvery == 0)
            profile->setPinned(true);
    }
    context.save();
}

} // namespace tarn::bench
