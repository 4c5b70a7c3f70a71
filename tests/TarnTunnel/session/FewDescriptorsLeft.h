#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <set>
#include <string>

namespace tarn::test {

// Lowers this process's soft limit on open files so that only `spare` more descriptors can be opened, for its life.
class FewDescriptorsLeft
{
public:
    explicit FewDescriptorsLeft(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        std::set<int> open;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
            open.insert(std::stoi(entry.path().filename().string()));
        // A new descriptor takes the lowest free number: the limit ends after the `spare`-th free one.
        int next = 0;
        for (int free = 0; free < spare; ++next) {
            if (!open.contains(next))
                ++free;
        }
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(next);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~FewDescriptorsLeft() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved{};
};

} // namespace tarn::test
