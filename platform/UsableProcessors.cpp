/*
 * Counts the processors in the affinity mask, else the hardware's, else 1.
 */
#include "platform/UsableProcessors.h"

#include <sched.h>

#include <thread>

std::size_t UsableProcessorCount()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    // Reached, for instance, when the kernel's mask is wider than cpu_set_t.
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
}
