#include "http/client/TransferStop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/Interruptor.h"

namespace {

int Descriptor()
{
    // Made once and kept for the process: waits on other threads may hold it at any moment.
    static const int descriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return descriptor;
}

std::atomic<int> waiting{0};

}  // namespace

namespace TransferStop {

int CutAll()
{
    StopAllWork();
    const int woken = waiting.load(std::memory_order_acquire);
    const int fd = Descriptor();
    const uint64_t one = 1;
    // The counter stays above 0 until Allow reads it: every wait from now on finds it readable.
    if (fd != -1 && ::write(fd, &one, sizeof one) == -1) {
    }
    return woken;
}

void Allow()
{
    AllowWork();
    const int fd = Descriptor();
    uint64_t count = 0;
    if (fd != -1 && ::read(fd, &count, sizeof count) == -1) {
    }
}

bool IsCut() { return AllWorkStopped(); }

void ThrowWhenCut()
{
    if (AllWorkStopped()) throw StopRequest();
}

int WakeDescriptor() { return Descriptor(); }

Waiting::Waiting() { waiting.fetch_add(1, std::memory_order_acq_rel); }

Waiting::~Waiting() { waiting.fetch_sub(1, std::memory_order_acq_rel); }

}  // namespace TransferStop
