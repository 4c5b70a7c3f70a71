// A help page goes to the desktop's opener, as the Help menu and the links in the windows send it: with no opener of
// its own installed, the program hands the page to xdg-open (here a stand-in first on PATH that writes down what it
// was given). Only a real display's platform opens pages; the offscreen one drops them.
#include "TarnTunnel/session/HelpLinks.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tarn;
using namespace std::chrono_literals;

namespace {

TEST(HelpLinksOnX, APageGoesToTheDesktopsOpenerAsItsAddress)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString record = bin.filePath(QStringLiteral("opened"));
    QFile opener(bin.filePath(QStringLiteral("xdg-open")));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    // Each address on a line of its own, the record replaced whole so that a look never meets half a line.
    opener.write(QStringLiteral("#!/bin/sh\n{ cat '%1' 2>/dev/null; printf '%s\\n' \"$*\"; } > '%1.new' && mv '%1.new' '%1'\n")
                     .arg(record)
                     .toUtf8());
    opener.close();
    ASSERT_TRUE(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);

    const auto opened = [&] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    };
    // One at a time: each opener runs on its own.
    QStringList expected;
    for (const QUrl &page : {faqURL(), controlMasterExplanationURL(), productWebsiteURL()}) {
        SCOPED_TRACE(qPrintable(page.toString()));
        openLink(page);
        expected.append(QString::fromUtf8(page.toEncoded()));
        EXPECT_TRUE(test::waitUntil([&] { return opened().size() == expected.size(); }, 30s)) << "the opener never ran";
        EXPECT_EQ(opened(), expected);
    }
    qputenv("PATH", path);
}

} // namespace
