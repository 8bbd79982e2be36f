#pragma once

#include <cstddef>

// The processors this process may run on: its affinity mask (taskset, a container's cpuset), which can be fewer
// than the machine has. At least 1.
std::size_t UsableProcessorCount();
