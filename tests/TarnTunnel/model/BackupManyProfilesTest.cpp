// A backup file of 100,000 small profiles imports whole: every entry added, saved, and found again by a later run.
#include "TarnTunnel/model/BackupModule.h"
#include "TarnTunnel/model/Forwarding.h"
#include "TarnTunnel/model/Profile.h"
#include "tests/TarnTunnel/model/BackupRuns.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "tests/TarnTunnel/model/ScriptedImportingAlert.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tarn;
using namespace tarn::testing;

namespace {

// Counts every entry of the file, the last one included: 99,999 entries without a uuid plus the
// one that repeats the stored uuid, so a whole import reports kProfiles.
constexpr int kProfiles = 100000;

class ManyProfiles : public ProfileStoreTest
{
protected:
    // Counts every object of the given entity, saved or not, through a fetch request whose
    // predicate is always true; the remaining fields are passed as written.
    int stored(ostore::Context &context, const QString &entity)
    {
        return context.count(ostore::FetchRequest{entity, ostore::Predicate::True(), {}, 0, 0});
    }

    // Answers the duplicate questions with the codes queued by answer(), in the order they are
    // queued, and records each question asked.
    ScriptedImportingAlerts alerts;
    QTemporaryDir files;
};

TEST_F(ManyProfiles, AHundredThousandSmallProfilesImportWhole)
{
    // One in ten carries a forwarding; the stored profile whose uuid the last entry repeats is replaced once asked.
    Profile *existing = addProfile(QStringLiteral("existing"));
    view().save();
    QJsonArray entries;
    // Stops one short of kProfiles to leave room for the replacing entry. The entries with i % 10
    // == 0 (0, 10, …, 99,990) get one dynamic forwarding each, 10,000 in all, which is the
    // kProfiles / 10 checked after the reopen. Their bind ports, 1024 + i % 60000, stay between
    // 1024 and 61,023.
    for (int i = 0; i < kProfiles - 1; ++i) {
        QJsonArray forwardings;
        if (i % 10 == 0)
            forwardings.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("dynamic")},
                                           {QStringLiteral("bindPort"), 1024 + i % 60000}});
        entries.append(QJsonObject{{QStringLiteral("name"), QString(u"p" + QString::number(i))},
                                   {QStringLiteral("address"), QString(u"h" + QString::number(i) + u".example.org")},
                                   {QStringLiteral("forwardings"), forwardings}});
    }
    // The only entry with a uuid, and the one that matches the stored profile, so the import asks
    // exactly one duplicate question; it brings no forwarding to add to the count.
    entries.append(QJsonObject{{QStringLiteral("uuid"), existing->uuid().toString(QUuid::WithoutBraces)},
                               {QStringLiteral("name"), QStringLiteral("replaced")},
                               {QStringLiteral("address"), QStringLiteral("r.example.org")},
                               {QStringLiteral("forwardings"), QJsonArray{}}});
    const QString path = files.filePath(QStringLiteral("many.tarnssh"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The entries sit under "profiles" in a compact document, the form a backup file of this
        // program takes.
        out.write(QJsonDocument(QJsonObject{{QStringLiteral("profiles"), entries}}).toJson(QJsonDocument::Compact));
    }
    alerts.answer(ImportingAlert::replace);

    const auto outcome = test::importFile(view(), path);

    EXPECT_FALSE(outcome.error) << outcome.error.value_or(QString()).toStdString();
    EXPECT_EQ(outcome.imported, kProfiles);
    EXPECT_EQ(BackupModule::importResultInformativeText(importState()),
              QStringLiteral("99,999 items were added, 1 item was replaced."));
    EXPECT_EQ(alerts.questions().size(), 1);
    EXPECT_FALSE(view().hasChanges());

    // Counting again after the reopen shows what was saved to the file, not just what the view
    // context holds.
    reopen();
    EXPECT_EQ(stored(view(), Profile::entityName()), kProfiles);
    EXPECT_EQ(stored(view(), Forwarding::entityName()), kProfiles / 10);
    ASSERT_NE(Profile::named(QStringLiteral("p99998"), &view()), nullptr);
    EXPECT_EQ(Profile::named(QStringLiteral("p99998"), &view())->address(), QStringLiteral("h99998.example.org"));
    ASSERT_NE(Profile::named(QStringLiteral("replaced"), &view()), nullptr);
    // The replaced profile now carries the imported name, so no profile is left under the old
    // name.
    EXPECT_EQ(Profile::named(QStringLiteral("existing"), &view()), nullptr);
}

} // namespace
