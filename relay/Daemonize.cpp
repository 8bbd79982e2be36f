#include "relay/Daemonize.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Neither parent may flush what it inherited a second time in its child, nor lose it.
pid_t ForkFlushed()
{
    std::fflush(nullptr);
    return fork();
}

}  // namespace

void CloseEveryDescriptor()
{
    if (close_range(0, ~0U, 0) == 0) return;
    const long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = 0; fd < limit; ++fd) close(static_cast<int>(fd));
}

int Daemonize()
{
    pid_t child = ForkFlushed();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child > 0) return 0;

    setsid();

    child = ForkFlushed();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child > 0) return 0;

    if (chdir("/") != 0) {
        // Staying where it was started changes nothing else.
    }
    CloseEveryDescriptor();
    // Descriptor 0 first, as the lowest free number, then 1 and 2.
    if (open("/dev/null", O_RDWR) == 0) {
        if (dup(0) == -1 || dup(0) == -1) {
            // Output to a closed descriptor is lost either way.
        }
    }
    return -1;
}
