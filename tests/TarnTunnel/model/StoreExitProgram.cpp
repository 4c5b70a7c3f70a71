// A program that uses the shared profile stack and ends normally, for the test of what is on disk after it ended:
//   model_store_exit_program <test root> return|exit
// saves one profile, then returns from main() or calls exit().
#include "TarnTunnel/model/Paths.h"
#include "TarnTunnel/model/Profile.h"
#include "TarnTunnel/model/ProfileStack.h"

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3)
        return 2;
    tarn::Paths::setOverrideRoot(arguments.at(1));
    auto &view = tarn::ProfileStack::shared().viewContext();
    auto *profile = view.insert<tarn::Profile>();
    profile->setName(QStringLiteral("saved before the end"));
    profile->setAddress(QStringLiteral("example.org"));
    view.save();
    if (arguments.at(2) == QLatin1String("exit"))
        std::exit(0);
    return 0;
}
