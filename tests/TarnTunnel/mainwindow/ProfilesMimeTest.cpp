/*
 * Tests the profiles pasteboard payload. ProfilesMime::mimeData turns a list of profiles into a
 * QMimeData holding one compact JSON array under PasteboardType::profiles, and profileEntries and
 * profileUUIDs read that array back. The fixture adds dataWith, which wraps raw bytes for the
 * readers, and logged, which captures the main window logger's lines while a call runs so that
 * refusals and skipped elements can be counted. The cases cover order, the exported objects,
 * refused payloads, skipped elements and data that lacks the type.
 */
#include "TarnTunnel/mainwindow/ProfilesMime.h"

#include "MiscWidgets/PasteboardTypes.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"
#include "TarnTunnel/mainwindow/MainWindowLog.h"
#include "TarnTunnel/model/ProfileJSON.h"

#include <QJsonDocument>
#include <QMimeData>

#include <spdlog/sinks/ringbuffer_sink.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tarn;

namespace {

class ProfilesMimeTest : public tarn::testing::ProfileStoreTest
{
protected:
    // Wraps any bytes, valid JSON or not, under the profiles type, so the readers can be fed
    // payloads that mimeData itself would never produce.
    static std::unique_ptr<QMimeData> dataWith(const QByteArray &payload)
    {
        auto data = std::make_unique<QMimeData>();
        data->setData(PasteboardType::profiles, payload);
        return data;
    }

    // The lines that the main window's logger wrote while `run` ran.
    static std::vector<std::string> logged(const std::function<void()> &run)
    {
        // The ring keeps the last 64 formatted lines, far more than any case here logs (at most
        // 4).
        auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        auto &sinks = mainWindowLogger()->sinks();
        sinks.push_back(sink);
        run();
        // The sink is removed before the lines are returned, so it holds only what `run` logged
        // and does not stay on the shared logger for later tests.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
        return sink->last_formatted();
    }
};

} // namespace

TEST_F(ProfilesMimeTest, RoundTripKeepsTheOrderAndTheExportObjects)
{
    Profile *web = addProfile(QStringLiteral("Web"), QStringLiteral("web.example.org"));
    Profile *db = addProfile(QStringLiteral("Database"), QStringLiteral("fd00::12"));
    addForwarding(db, 0)->setBindPort(5432);
    Profile *mail = addProfile(QStringLiteral("Mail"));
    view().save();

    // The array follows the order of the list passed in (Mail, Web, Database), not the order in
    // which the profiles were added.
    const std::unique_ptr<QMimeData> data(ProfilesMime::mimeData({mail, web, db}));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList{QString(PasteboardType::profiles)});
    // Compact UTF-8 JSON: no line breaks.
    EXPECT_FALSE(data->data(PasteboardType::profiles).contains('\n'));

    const std::optional<QJsonArray> entries = ProfilesMime::profileEntries(*data);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3);
    EXPECT_EQ(entries->at(0).toObject(), exportJSON(*mail));
    EXPECT_EQ(entries->at(1).toObject(), exportJSON(*web));
    EXPECT_EQ(entries->at(2).toObject(), exportJSON(*db));
    // profileUUIDs reads the same entries and keeps their order.
    EXPECT_EQ(ProfilesMime::profileUUIDs(*data), (QList<QUuid>{mail->uuid(), web->uuid(), db->uuid()}));
}

TEST_F(ProfilesMimeTest, APayloadThatIsNoArrayIsRefusedAndElementsThatAreNoObjectsAreSkipped)
{
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    struct Case
    {
        const char *name;
        QByteArray payload;
        std::optional<int> entries; // none: refused
        QList<QUuid> uuids;
        size_t logLines;
    };
    // Six elements, of which only the two objects are entries. The first uuid is written without
    // braces and the second with them, so both forms must parse.
    const QByteArray two = QStringLiteral(R"([{"uuid":"%1","name":"a"}, 7, "text", null, [], {"uuid":"%2"}])")
                               .arg(first.toString(QUuid::WithoutBraces), second.toString())
                               .toUtf8();
    // logLines counts the lines logged while profileEntries ran: one for a refused payload, and
    // one per skipped element (7, "text", null and [] give four). Objects log nothing, whatever
    // their uuid.
    const Case cases[] = {
        {"an object", R"({"uuid":"x"})", std::nullopt, {}, 1},
        {"no JSON", "not json", std::nullopt, {}, 1},
        {"an empty array", "[]", 0, {}, 0},
        {"objects among other values", two, 2, {first, second}, 4},
        {"entries without a valid uuid", R"([{"name":"a"}, {"uuid":"nope"}, {"uuid":7}])", 3, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = dataWith(c.payload);
        std::optional<QJsonArray> entries;
        const auto lines = logged([&] { entries = ProfilesMime::profileEntries(*data); });
        EXPECT_EQ(entries ? std::optional<int>(int(entries->size())) : std::nullopt, c.entries);
        EXPECT_EQ(lines.size(), c.logLines);
        // profileUUIDs drops entries whose uuid is missing, not a string or unparsable, even
        // though profileEntries still counts them.
        EXPECT_EQ(ProfilesMime::profileUUIDs(*data), c.uuids);
    }
}

TEST_F(ProfilesMimeTest, DataWithoutTheTypeHoldsNoProfiles)
{
    QMimeData data;
    // The same kind of JSON as plain text: only the profiles type is read, whatever the text
    // holds.
    data.setText(QStringLiteral(R"([{"uuid":"{6f1c2b44-0d5e-4f6a-9b7c-2a1d3e4f5a6b}"}])"));
    EXPECT_EQ(ProfilesMime::profileEntries(data), std::nullopt);
    EXPECT_TRUE(ProfilesMime::profileUUIDs(data).isEmpty());
}
