#pragma once

// How far the C library's heap grows at a time.
namespace tarn::plain {

// While it lives, the heap of every thread grows in large steps: each step changes the process's memory map, which
// the page faults of every other thread wait for, so a burst of allocations on several threads (the library read at
// start) goes faster with few steps. Afterwards the library's default step holds again. Left alone where the user
// tunes the allocator through its environment.
class LargeHeapSteps
{
public:
    LargeHeapSteps();
    ~LargeHeapSteps();
    LargeHeapSteps(const LargeHeapSteps &) = delete;
    LargeHeapSteps &operator=(const LargeHeapSteps &) = delete;

private:
    bool m_set = false;
};

} // namespace tarn::plain
