// Which runs may have a setting from ssh's configuration files, read without ssh: a table of homes and system
// folders written in a temporary folder. Each file is written whole; a row names the setting through a file ssh
// would read, or only through what ssh would not.

#include "OpenSSH/SshConfigFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <string>

using namespace tarn::openssh;

namespace {

// One case: the files to write, the arguments the run is given, and whether configurationMayName
// should answer true for ConnectTimeout.
struct Row
{
    // Shown by SCOPED_TRACE when a check in this row fails.
    const char *name;
    std::map<std::string, std::string> files; // relative to the temporary folder: home/..., etc/...
    // A word containing '@' has its first '@' replaced by the temporary folder's path before the
    // call, so "@/given" names a file written from files.
    Words argv;
    // The expected answer; it is also true where an include cannot be followed, as with a token or
    // an include of the file itself.
    bool mayName;
};

// Writes text as the whole file at path, making its parent folders first; returns false if the
// file cannot be opened or fewer bytes than the text's size were written.
bool write(const QString &path, const std::string &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.data(), qint64(text.size())) == qint64(text.size());
}

TEST(SshConfigFilesTest, ASettingIsFoundWhereSshWouldReadItAndOnlyThere)
{
    // The arguments of most rows: no -F, so the home and system files are the ones that count.
    const Words plain{"-N", "host"};
    const Row rows[] = {
        {"no file at all", {}, plain, false},
        {"the user's file names it, in its own case", {{"home/.ssh/config", "Host x\n  connecttimeout 3\n"}}, plain,
         true},
        {"the system's file names it", {{"etc/ssh_config", "ConnectTimeout=4\n"}}, plain, true},
        {"only comments name it", {{"home/.ssh/config", "  # ConnectTimeout 3\n"}, {"etc/ssh_config", "#ConnectTimeout 0\n"}},
         plain, false},
        {"a system include, relative to the system folder",
         {{"etc/ssh_config", "Include ssh_config.d/*.conf\n"}, {"etc/ssh_config.d/a.conf", "User u\n"},
          {"etc/ssh_config.d/b.conf", "ConnectTimeout 2\n"}},
         plain, true},
        {"a system include naming nothing",
         {{"etc/ssh_config", "Include ssh_config.d/*.conf\n"}, {"etc/ssh_config.d/a.conf", "User u\n"}}, plain, false},
        {"a user include, relative to ~/.ssh, quoted",
         {{"home/.ssh/config", "Host *\n  Include \"more\"\n"}, {"home/.ssh/more", "ConnectTimeout 2\n"}}, plain, true},
        {"a user include from the home", {{"home/.ssh/config", "Include=~/conf/*\n"}, {"home/conf/x", "ConnectTimeout 2\n"}},
         plain, true},
        {"an include that matches nothing", {{"home/.ssh/config", "Include none-such/*\n"}}, plain, false},
        {"an include with a token cannot be followed", {{"home/.ssh/config", "Include %d/x\n"}}, plain, true},
        {"an include of itself goes too deep", {{"home/.ssh/config", "Include config\n"}}, plain, true},
        {"a file of the arguments alone is read",
         {{"home/.ssh/config", "ConnectTimeout 3\n"}, {"etc/ssh_config", "ConnectTimeout 3\n"}, {"given", "User u\n"}},
         {"-F", "@/given", "-N", "host"}, false},
        {"a file of the arguments that names it", {{"given", "ConnectTimeout 3\n"}}, {"-F@/given", "host"}, true},
        {"no file for none", {{"home/.ssh/config", "ConnectTimeout 3\n"}}, {"-F", "none", "host"}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh folder for each row, so no file written for one row is seen by the next; it is
        // removed when the iteration ends.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const std::string root = folder.path().toStdString();
        // ASSERT inside the loop ends the whole test at the first file that cannot be written.
        for (const auto &[path, text] : row.files)
            ASSERT_TRUE(write(folder.filePath(QString::fromStdString(path)), text));
        Words argv = row.argv;
        for (std::string &word : argv) {
            // Only the first '@' is replaced: "-F@/given" becomes "-F", then the folder's path,
            // then "/given".
            if (const auto at = word.find('@'); at != std::string::npos)
                word.replace(at, 1, root);
        }
        // The home, the system file and the system folder passed here all lie inside the temporary
        // folder, not the machine's own.
        const ConfigPlaces places{root + "/home", root + "/etc/ssh_config", root + "/etc"};
        EXPECT_EQ(configurationMayName(argv, "ConnectTimeout", places), row.mayName);
    }
}

} // namespace
