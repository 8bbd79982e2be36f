// The pacing benchmark's fetcher (bench/pacing-share.sh): one GET through the relay's own HTTP client,
// asking for dynamic pacing at PERCENT of the path's bandwidth (the client then sends the arrival-time back
// channel), or with PERCENT 0 for a plain unpaced download. Prints "<wall-clock µs> <body bytes>" about every
// 100 ms while the body arrives, then "end <wall-clock µs> <body bytes>".
// Usage: kiv_paced_fetch URL PERCENT

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/DataReceiver.h"
#include "formats/URL.h"
#include "http/client/HTTPRequestOptions.h"
#include "http/client/HTTPRequester.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/HTTPText.h"

namespace {

long long WallMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class CountingReceiver : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData data) override
    {
        bytes += static_cast<unsigned long long>(data.end() - data.begin());
        const long long now = WallMicroseconds();
        if (now >= next) {
            std::printf("%lld %llu\n", now, bytes);
            next = now + 100000;
        }
    }
    void ReceiveEnd() override {}

    unsigned long long bytes = 0;
    long long next = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL PERCENT\n", argv[0]);
        return 2;
    }
    // The script ends a fetch with SIGTERM: every line must be out by then.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int percent = std::atoi(argv[2]);
    HTTPRequestOptions options;
    options.inactivityTimeout = 60 * TimeInterval::Second();
    if (percent > 0) options.throttleSettings.dynamic = DynamicThrottleSettings(true, 0, 0, uint8_t(percent));
    CountingReceiver counter;
    try {
        HTTPGet(URL(HTTPText::Ref(argv[1])), counter, options, HTTPHeaders());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fetch failed after %llu bytes: %s\n", counter.bytes, error.what());
        return 1;
    }
    std::printf("end %lld %llu\n", WallMicroseconds(), counter.bytes);
    return 0;
}
