#include "platform/RetrySystemCalls.h"

#include <unistd.h>

#include <cerrno>

namespace UnixPlatform {

int RETRY_open(const char* path, int flags)
{
    int result;
    do {
        result = ::open(path, flags);
    } while (result == -1 && errno == EINTR);
    return result;
}

int RETRY_open3(const char* path, int flags, mode_t mode)
{
    int result;
    do {
        result = ::open(path, flags, mode);
    } while (result == -1 && errno == EINTR);
    return result;
}

// Linux releases the descriptor even when close reports EINTR; closing the number again could close a
// descriptor another thread has opened since, so an interrupted close counts as done.
int RETRY_close(int descriptor)
{
    const int result = ::close(descriptor);
    if (result == -1 && errno == EINTR) return 0;
    return result;
}

int RETRY_fcntl(int descriptor, int command, struct flock* lock)
{
    int result;
    do {
        result = ::fcntl(descriptor, command, lock);
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace UnixPlatform
