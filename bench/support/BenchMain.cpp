// Runs the benchmarks of one program inside a Qt application object, so that the main queue, serial queues and
// connections behave as they do in the programs they measure. Built twice: with a QCoreApplication, and with
// TARN_BENCH_WIDGETS a QApplication on the offscreen platform for the session library (its connection logs are
// text documents, its prompts dialogs).
#ifdef TARN_BENCH_WIDGETS
#include <QApplication>
using Application = QApplication;
#else
#include <QCoreApplication>
using Application = QCoreApplication;
#endif

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
#ifdef TARN_BENCH_WIDGETS
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    Application app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
