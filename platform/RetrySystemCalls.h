#pragma once
// System calls repeated for as long as a signal interrupts them (-1 with EINTR); the first other result is
// returned unchanged, with errno as the call left it. close is the exception: on Linux an interrupted close
// has already released the descriptor, so RETRY_close never closes the number twice.

#include <fcntl.h>

namespace UnixPlatform {

int RETRY_open(const char* path, int flags);
int RETRY_open3(const char* path, int flags, mode_t mode);
int RETRY_close(int descriptor);
int RETRY_fcntl(int descriptor, int command, struct flock* lock);

}  // namespace UnixPlatform
