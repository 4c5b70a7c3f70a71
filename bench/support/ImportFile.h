/*
 * Builds an import file by exporting one template profile from a scratch store with the test
 * export, then cloning that exported entry `count` times with its own uuid, name, address, bind
 * port and tag. The template's export is the only source of the entry's shape, so the clones carry
 * every key the export writes. The result is cached in `folder` by count. An empty path means the
 * export or the write failed.
 */
#pragma once

#include "TarnTunnel/model/BackupModule.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileModel.h"
#include "TarnTunnel/model/ProfileStack.h"
#include "tests/TarnTunnel/model/BackupRuns.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

namespace tarn::bench {

// An import file of `count` profiles with one forwarding and one tag each, written as the export writes it: one
// exported profile of a scratch store, repeated with its own uuid, name, address, port and tag.
inline QString importFile(const QString &folder, int count, int tags = 20)
{
    const QString path = folder + QStringLiteral("/import-%1.tarnssh").arg(count);
    // A file for the same count is returned as it stands, so a later call with another `tags` gets
    // the first call's tags.
    if (QFile::exists(path))
        return path;
    QJsonObject document;
    {
        // The scratch store lives only inside this block; only the parsed JSON leaves it.
        QTemporaryDir scratch;
        ProfileStack stack(scratch.filePath(QStringLiteral("scratch.sqlite")));
        ostore::Context &context = stack.viewContext();
        auto *profile = context.insert<Profile>();
        profile->setName(QStringLiteral("template"));
        profile->setAddress(QStringLiteral("host.example.net"));
        auto *forwarding = context.insert<Forwarding>();
        forwarding->setBindPort(10000);
        forwarding->setTargetAddress(QStringLiteral("localhost"));
        forwarding->setTargetPort(80);
        forwarding->setProfile(profile);
        profile->setTags({QStringLiteral("tag 0")}, &context);
        context.save();
        const QString exported = scratch.filePath(QStringLiteral("template.tarnssh"));
        QFile file(exported);
        // The document is read only when exportFile returns false and the file opens; otherwise it
        // stays empty and the check below returns an empty path.
        if (!test::exportFile({profile}, exported) && file.open(QIODevice::ReadOnly))
            document = QJsonDocument::fromJson(file.readAll()).object();
    }
    const QJsonArray exported = document.value(QStringLiteral("profiles")).toArray();
    if (exported.isEmpty())
        return {};
    const QJsonObject entry = exported.first().toObject();
    // Only the template's first forwarding is kept; each clone gets one copy of it.
    const QJsonObject forwarding = entry.value(key::forwardings).toArray().first().toObject();
    QJsonArray profiles;
    for (int i = 0; i < count; ++i) {
        QJsonObject made = entry;
        // Fresh uuids are written upper-case without braces.
        made.insert(key::uuid, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        made.insert(key::name, QStringLiteral("Imported %1 Zoë").arg(i));
        made.insert(key::address, QStringLiteral("host%1.example.net").arg(i));
        QJsonObject port = forwarding;
        // For example, i = 49999 gives 59999 and i = 50000 wraps back to 10000, keeping ports
        // below 65536.
        port.insert(key::bindPort, 10000 + i % 50000);
        made.insert(key::forwardings, QJsonArray{port});
        if (entry.contains(key::tags))
            made.insert(key::tags, QJsonArray{QStringLiteral("tag %1").arg(i % tags)});
        profiles.append(made);
    }
    document.insert(QStringLiteral("profiles"), profiles);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QJsonDocument(document).toJson(QJsonDocument::Compact));
    return path;
}

} // namespace tarn::bench
