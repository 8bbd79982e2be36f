// The benchmark's server: the HTTP server core serving one directory on a loopback port until SIGINT or
// SIGTERM. Usage: kiv_static_file_server PORT ROOT [MAXCONNECTIONS]

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "http/server/HTTPHeaders.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"

namespace {

// The relay without verbose logging keeps no debug lines; the benchmark runs without the log facility.
class DroppingLogger : public HTTPServerLogger {
public:
    void Critical(const UStringRef<UTF8>& message) override
    {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.SizeInUnits()),
                     reinterpret_cast<const char*>(message.begin()));
    }
    void Debug(const UStringRef<UTF8>&) override {}
    bool LogsDebug() const override { return false; }
    void AuditSSL(const UStringRef<UTF8>&) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s PORT ROOT [MAXCONNECTIONS]\n", argv[0]);
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    HTTPServerLogger::s_logger = new DroppingLogger;
    // The relay's own head limit, as its start-up sets it.
    HTTPHeaders::SetHeadersSizeLimitKiB(HTTPHeaders::cDefaultHeadersSizeLimitKiB);
    HTTPServerConfiguration configuration;
    configuration.SetDefaults();
    configuration.PortNumber = static_cast<uint32_t>(std::atoi(argv[1]));
    configuration.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
    configuration.ServerRootPath = FileLocation(HTTPText::Ref(argv[2]));
    if (argc == 4) configuration.MaxConnections = static_cast<uint32_t>(std::atoi(argv[3]));
    // Every benchmark client comes from one address.
    configuration.MaxConnectionsPerAddress = 0;

    UnixPlatform::Event stop;
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stop.SetEvent();
    });
    try {
        HTTPServer server(configuration, HTTPPlugInDispatch::None(), stop, nullptr);
        server.Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "server failed: %s\n", e.what());
        std::_Exit(1);
    }
    waiter.join();
    return 0;
}
