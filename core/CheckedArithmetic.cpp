#include "core/CheckedArithmetic.h"

#include <sys/types.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "64-bit file offsets");

int64_t Seek64(int descriptor, int64_t offset, int whence) {
    return static_cast<int64_t>(::lseek(descriptor, static_cast<off_t>(offset), whence));
}
