#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/types.h>

namespace tarn::bench {

// The CPU time the live threads of process `pid` have had so far, in nanoseconds, as the scheduler counts it: the
// first field of each thread's schedstat (/proc's stat fields count in clock ticks, 10 ms here: too coarse for what
// one call or connect costs). Thread `leaveOut`, when given, is not counted: a measuring thread reading these files
// costs more than what it measures. Threads that ended are not counted.
inline std::uint64_t cpuNanoseconds(pid_t pid, pid_t leaveOut = 0)
{
    const std::string skipped = leaveOut != 0 ? std::to_string(leaveOut) : std::string();
    std::uint64_t total = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        if (task.path().filename() == skipped)
            continue;
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t ns = 0;
        if (in >> ns)
            total += ns;
    }
    return total;
}

// The CPU time of this process so far, threads that ended included, in microseconds (the kernel's accounting of
// the whole process: what cpuNanoseconds() cannot count once a thread is gone).
inline double processCpuMicroseconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The resident size of this process now, in MiB.
inline double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return double(std::stoll(line.substr(6))) / 1024.0;
    }
    return 0;
}

// Runs this thread's event loop for `duration` and nothing else.
inline void spinFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tarn::bench
