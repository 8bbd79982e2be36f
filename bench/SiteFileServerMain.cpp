// The benchmark's site-file server: the HTTP server core with the "qvsites" plug-in, serving one web root on a
// loopback port until SIGINT or SIGTERM, with the relay's content-type map and a site encoding.
// Usage: kiv_site_file_server PORT ROOT [MAXCONNECTIONS]

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "http/config/ReadContentType.h"
#include "http/server/HTTPHeaders.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "plugins/SiteFileDownloadPlugIn.h"
#include "text/ProcessEncodings.h"

namespace {

class DroppingLogger : public HTTPServerLogger {
public:
    void Critical(const UStringRef<UTF8>& message) override
    {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.SizeInUnits()),
                     reinterpret_cast<const char*>(message.begin()));
    }
    void Debug(const UStringRef<UTF8>&) override {}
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
    HTTPHeaders::SetHeadersSizeLimitKiB(HTTPHeaders::cDefaultHeadersSizeLimitKiB);
    InitializeICU();
    InitializeEncoding("windows-1252", false);
    InstallReadContentType();
    HTTPServerConfiguration configuration;
    configuration.SetDefaults();
    configuration.PortNumber = static_cast<uint32_t>(std::atoi(argv[1]));
    configuration.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
    configuration.ServerRootPath = FileLocation(HTTPText::Ref(argv[2]));
    if (argc == 4) configuration.MaxConnections = static_cast<uint32_t>(std::atoi(argv[3]));
    // Every benchmark client comes from one address.
    configuration.MaxConnectionsPerAddress = 0;

    HTTPPlugInRegistry registry;
    registry.Register(std::make_unique<SiteFileDownloadPlugIn>());
    UnixPlatform::Event stop;
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        stop.SetEvent();
    });
    try {
        HTTPServer server(configuration, registry, stop, nullptr);
        server.Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "server failed: %s\n", e.what());
        std::_Exit(1);
    }
    waiter.join();
    return 0;
}
