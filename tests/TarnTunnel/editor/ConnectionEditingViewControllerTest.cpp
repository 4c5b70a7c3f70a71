#include "TarnTunnel/editor/ConnectionEditingViewController.h"
#include "TarnTunnel/editor/IdentityFileDialog.h"

#include "Misc/FileSystem.h"
#include "TarnTunnel/model/Localized.h"
#include "tests/TarnTunnel/model/ProfileFixture.h"

#include "ScriptedPrompter.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tarn;
using namespace tarn::testing;

namespace {

using Kind = AppGroupContainer::IdentityKind;

class ConnectionTabTest : public ProfileStoreTest
{
protected:
    ConnectionTabTest()
    {
        // The identity folders are the test root's: empty them for each case.
        for (const QUrl &folder : {container.privateKeyURL(), container.certificateURL()}) {
            QDir dir(folder.toLocalFile());
            for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
                dir.remove(name);
        }
        container.reloadIdentities();
        context = stack().newContext();
        profile = addProfile(u"web"_qs, u"example.org"_qs, context.get());
        tab = std::make_unique<ConnectionEditingViewController>(nullptr, &container);
        tab->setProfile(profile);
    }
    ~ConnectionTabTest() override { AppGroupContainer::setIdentityFileChooser({}); }

    QString keyFile(const QString &name)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN OPENSSH PRIVATE KEY-----\n");
        return path;
    }
    // Chooses `files` in the next panel.
    void willChoose(const QStringList &files)
    {
        AppGroupContainer::setIdentityFileChooser(
            [files](const AppGroupContainer::IdentityPanel &, QObject *) { return files; });
    }
    static QStringList entries(const QComboBox &box)
    {
        QStringList texts;
        for (int i = 0; i < box.count(); ++i)
            texts.append(box.itemText(i));
        return texts;
    }
    // Picks the entry with `text` as the user does.
    static void pick(QComboBox &box, const QString &text)
    {
        const int index = box.findText(text);
        ASSERT_NE(index, -1) << qPrintable(text);
        box.setCurrentIndex(index);
        emit box.activated(index);
    }

    AppGroupContainer container;
    std::shared_ptr<ostore::Context> context;
    Profile *profile = nullptr;
    std::unique_ptr<ConnectionEditingViewController> tab;
    test::ScriptedPrompter prompter;

private:
    QTemporaryDir m_files;
};

} // namespace

TEST_F(ConnectionTabTest, TheRadiosShowTheStoredFamilyAndWriteTheirOwn)
{
    struct Case
    {
        const char *name;
        std::optional<QString> stored;
        const char *checked;
    };
    const Case cases[] = {
        {"inet6", u"inet6"_qs, "familyIPv6Radio"},
        {"inet", u"inet"_qs, "familyIPv4Radio"},
        {"INET6 is unknown", u"INET6"_qs, "familyAnyRadio"},
        {"none stored", std::nullopt, "familyAnyRadio"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextDictionary options = profile->safeOptions();
        if (c.stored)
            options.insert(u"AddressFamily"_qs, *c.stored);
        else
            options.remove(u"AddressFamily"_qs);
        profile->setSafeOptions(options);
        // Another tab changed the option: showing the tab reads it again.
        tab->hide();
        tab->show();
        for (QRadioButton *radio : {tab->ipv4Radio(), tab->ipv6Radio(), tab->anyRadio()})
            EXPECT_EQ(radio->isChecked(), radio->objectName() == QLatin1String(c.checked))
                << qPrintable(radio->objectName());
    }
    // "ipv6" written by hand is stored as inet6 by the profile itself.
    profile->setAddressFamily(u"ipv6"_qs);
    tab->refresh();
    EXPECT_TRUE(tab->ipv6Radio()->isChecked());

    QTest::mouseClick(tab->ipv4Radio(), Qt::LeftButton);
    EXPECT_EQ(profile->addressFamily(), u"inet"_qs);
    EXPECT_FALSE(tab->ipv6Radio()->isChecked());
    QTest::mouseClick(tab->anyRadio(), Qt::LeftButton);
    EXPECT_EQ(profile->safeOptions().value(u"AddressFamily"_qs), u"any"_qs);
}

TEST_F(ConnectionTabTest, ThePopUpsListTheContainersIdentitiesAndSelectTheProfiles)
{
    container.importIdentityFiles(Kind::privateKey, {keyFile(u"id_a"_qs), keyFile(u"id_b"_qs), keyFile(u"id_c"_qs)});
    profile->setPrivateKeyName(u"id_b"_qs);
    tab->refresh();
    QComboBox &keys = *tab->privateKeyPopUp();
    EXPECT_EQ(entries(keys), (QStringList{u"None"_qs, u"id_a"_qs, u"id_b"_qs, u"id_c"_qs, QString(), u"Select…"_qs}));
    EXPECT_EQ(keys.currentText(), u"id_b"_qs);
    EXPECT_EQ(tab->certificatePopUp()->currentText(), u"None"_qs);

    pick(keys, u"id_c"_qs);
    EXPECT_EQ(profile->privateKeyName(), u"id_c"_qs);
    // A name that no file matches selects nothing and writes nothing.
    profile->setPrivateKeyName(u"gone"_qs);
    tab->refresh();
    EXPECT_EQ(keys.currentIndex(), -1);
    EXPECT_EQ(profile->privateKeyName(), u"gone"_qs);

    // The list follows the container.
    container.importIdentityFiles(Kind::privateKey, {keyFile(u"id_d"_qs)});
    EXPECT_TRUE(entries(keys).contains(u"id_d"_qs));

    // None for the certificate leaves the key alone.
    profile->setPrivateKeyName(u"id_a"_qs);
    profile->setCertificateName(u"cert"_qs);
    tab->refresh();
    pick(*tab->certificatePopUp(), u"None"_qs);
    EXPECT_EQ(profile->certificateName(), QString());
    EXPECT_EQ(profile->privateKeyName(), u"id_a"_qs);
    pick(keys, u"None"_qs);
    EXPECT_EQ(profile->privateKeyName(), QString());
}

TEST_F(ConnectionTabTest, SelectImportsTheChosenFilesAndTakesTheLast)
{
    QComboBox &keys = *tab->privateKeyPopUp();
    profile->setPrivateKeyName(QString());

    // Cancelled panel: nothing changes.
    willChoose({});
    pick(keys, u"Select…"_qs);
    EXPECT_EQ(profile->privateKeyName(), QString());
    EXPECT_EQ(keys.currentText(), u"None"_qs);

    willChoose({keyFile(u"first"_qs), keyFile(u"second"_qs), keyFile(u"third"_qs)});
    pick(keys, u"Select…"_qs);
    EXPECT_EQ(profile->privateKeyName(), u"third"_qs);
    EXPECT_EQ(keys.currentText(), u"third"_qs);

    // A file that cannot be copied: the error is shown and the key stays; the copies made before it are listed.
    prompter.answer(0);
    willChoose({keyFile(u"fourth"_qs), u"/nonexistent/key"_qs});
    pick(keys, u"Select…"_qs);
    ASSERT_EQ(prompter.questions().size(), 1u);
    EXPECT_EQ(prompter.questions()[0].alert.style, Alert::Style::critical);
    EXPECT_FALSE(prompter.questions()[0].alert.message.isEmpty());
    EXPECT_EQ(profile->privateKeyName(), u"third"_qs);
    EXPECT_TRUE(entries(keys).contains(u"fourth"_qs));
    EXPECT_EQ(keys.currentText(), u"third"_qs);

    // Certificates go to their own folder and name.
    willChoose({keyFile(u"host-cert.pub"_qs)});
    pick(*tab->certificatePopUp(), u"Select…"_qs);
    EXPECT_EQ(profile->certificateName(), u"host-cert.pub"_qs);
    EXPECT_EQ(profile->privateKeyName(), u"third"_qs);
}

TEST_F(ConnectionTabTest, TheIdentityPanelChoosesSeveralFilesShowingHiddenOnes)
{
    const QString hidden = keyFile(u".hidden_key"_qs);
    const QString plain = keyFile(u"plain_key"_qs);
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const AppGroupContainer::IdentityPanel panel{u"Import Private Key"_qs, u"Please choose private key files:"_qs,
                                                 u"Import"_qs, QFileInfo(hidden).path()};
    bool checked = false;
    QTimer::singleShot(0, &window, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
        EXPECT_TRUE(dialog->filter() & QDir::Hidden);
        EXPECT_EQ(dialog->directory().absolutePath(), QFileInfo(hidden).absolutePath());
        EXPECT_EQ(dialog->windowTitle(), panel.title);
        EXPECT_EQ(dialog->parentWidget(), &window);
        checked = true;
        dialog->selectFile(u"\".hidden_key\" \"plain_key\""_qs);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    installIdentityFileDialog();
    const QStringList chosen = chooseIdentityFiles(panel, &window);
    EXPECT_TRUE(checked);
    EXPECT_EQ(chosen, (QStringList{hidden, plain}));
}

namespace {

// The panel starts in its folder, ~ expanded; where that folder is not there, in ~/.ssh, and without ~/.ssh in the
// home folder: never in the program's working folder.
TEST(IdentityPanelTest, ItStartsInItsFolderElseInDotSshElseAtHome)
{
    QTemporaryDir temporary;
    const QDir home(temporary.path());
    ASSERT_TRUE(home.mkpath(u"keys"_qs));
    const QString ssh = home.filePath(u".ssh"_qs);
    const struct
    {
        const char *name;
        QString folder;
        bool sshThere;
        QString expected;
    } cases[] = {
        {"a folder that is there", home.filePath(u"keys"_qs), true, home.filePath(u"keys"_qs)},
        {"a folder under ~", u"~/keys"_qs, true, home.filePath(u"keys"_qs)},
        {"a folder that has gone", home.filePath(u"gone"_qs), true, ssh},
        {"no folder", QString(), true, ssh},
        {"no folder and no ~/.ssh", QString(), false, home.path()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sshThere)
            ASSERT_TRUE(QDir().mkpath(ssh));
        else
            ASSERT_TRUE(QDir(ssh).removeRecursively());
        EXPECT_EQ(identityPanelStartFolder(c.folder, home.path()), c.expected);
    }

    // The dialog opens where it says, in the user's home.
    QFileDialog dialog;
    configureIdentityFileDialog(dialog, {u"Import Private Key"_qs, u"Choose:"_qs, u"Import"_qs, home.filePath(u"gone"_qs)});
    EXPECT_EQ(dialog.directory().absolutePath(), QDir(identityPanelStartFolder(home.filePath(u"gone"_qs), userHomeDirectoryURL().toLocalFile())).absolutePath());
}

} // namespace
