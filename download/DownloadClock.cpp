#include "download/DownloadClock.h"

#include <time.h>

namespace {

class SystemClock : public DownloadClock {
public:
    Instant Now() const override
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return Instant(static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    }
};

}  // namespace

const DownloadClock& SystemDownloadClock()
{
    static const SystemClock clock;
    return clock;
}
