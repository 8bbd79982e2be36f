#include "download/DownloadSettingsProvider.h"

#include <sys/resource.h>

#include <algorithm>

uint32_t DefaultMaxDownloadJobs()
{
    // A running download holds about five descriptors (its socket, its progress file, its own connection to the
    // state database and the database's journal, a CA bundle for hosts other than the parent). A thirty-second
    // of the limit keeps them near a sixth of the descriptors, inside the quarter and 64 that the HTTP server
    // leaves beside its connections. The floor keeps downloads moving under a tiny limit; the cap bounds the
    // threads (one a download, three while a body longer than a block arrives) where the limit is huge.
    constexpr uint64_t cFewest = 4;
    constexpr uint64_t cMost = 1024;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return static_cast<uint32_t>(cMost);
    return static_cast<uint32_t>(std::min(cMost, std::max(cFewest, static_cast<uint64_t>(limit.rlim_cur) / 32)));
}
