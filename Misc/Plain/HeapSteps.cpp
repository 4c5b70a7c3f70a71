/*
 * Sets the heap's top pad to 16 MiB while a LargeHeapSteps lives, unless either allocator variable
 * is in the environment, and puts the 128 KiB default back only when its own mallopt call returned
 * 1.
 */
#include "Misc/Plain/HeapSteps.h"

#include <cstdlib>

#include <malloc.h>

namespace tarn::plain {

namespace {

constexpr int largeStep = 16 << 20;
// The C library's own step (mallopt(3)).
constexpr int defaultStep = 128 << 10;

bool userTunesAllocator()
{
    return std::getenv("GLIBC_TUNABLES") || std::getenv("MALLOC_TOP_PAD_");
}

} // namespace

LargeHeapSteps::LargeHeapSteps()
{
    if (!userTunesAllocator())
        m_set = mallopt(M_TOP_PAD, largeStep) == 1;
}

LargeHeapSteps::~LargeHeapSteps()
{
    if (m_set)
        mallopt(M_TOP_PAD, defaultStep);
}

} // namespace tarn::plain
