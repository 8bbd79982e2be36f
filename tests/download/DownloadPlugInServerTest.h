/*
 * Builds a download state, cache and manager in a temporary root and serves plug-ins from a
 * background thread. A test first adjusts the settings, calls SetUp, registers its plug-ins and
 * then calls StartServer, after which `port` holds the port to connect to. TearDown stops the
 * server if one was started and puts the environment back. KIV_ROOT belongs to the whole process,
 * so two of these fixtures cannot be active in it at once.
 */
#pragma once

// A download state, cache and manager under a test KIV_ROOT, and an HTTP server on a loopback port for the
// plug-ins a test registers: the set-up the download plug-in pages' tests share.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "crypto/OpenSSLInitialization.h"
#include "download/DownloadCache.h"
#include "download/DownloadManagerSeams.h"
#include "download/DownloadState.h"
#include "download/DownloadStateFixture.h"
#include "download/ServiceDownloadManager.h"
#include "downloadplugins/DownloadVerification.h"
#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/loop/ServerSocket.h"
#include "platform/FileOperations.h"
#include "platform/LocalPort.h"

namespace downloadtest {

class NoPings : public DownloadPingQueue {
public:
    void NewIndexedDownload(ActionID) override {}
    void NewDynamicDownload(const OpenSSLHashValue&) override {}
};

class DownloadPlugInServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeOpenSSL(false); }
    // A test sets what its settings need before calling this.
    void SetUp() override
    {
        const char* previous = std::getenv("KIV_ROOT");
        // Copied because the setenv below may invalidate the pointer getenv returned.
        if (previous != nullptr) previousRoot = previous;
        // Tells an unset variable from one set to an empty string, so TearDown can restore either.
        hadRoot = previous != nullptr;
        ::setenv("KIV_ROOT", settings.Root().c_str(), 1);
        CreateDirectoryTree(FileLocation(FixtureText(settings.Path("var/opt/KIVRelay"))));
        // Creates an empty configuration file; the temporary stream closes it at once.
        std::ofstream(settings.Path("var/opt/KIVRelay/kivrelay.config"));
        InitializeDownloadState(settings, false);
        CreateDirectoryTree(settings.DownloadCacheLocation());
        cache = std::make_unique<DownloadCache>(settings.DownloadCacheLocation(),
                                                settings.DownloadCacheDatabaseLocation(), 1 << 30,
                                                86400 * TimeInterval::Second());
        manager = std::make_unique<ServiceDownloadManager>(settings, *cache, pings, managerStop, availability);
    }
    // Serves the plug-ins registered so far.
    void StartServer()
    {
        configuration.SetDefaults();
        configuration.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
        // Port 0 lets the system choose a free port, which is read back from the bound socket
        // below.
        configuration.PortNumber = 0;
        configuration.ServerRootPath = FileLocation(FixtureText(settings.Root()));
        // Throws before the server and its thread exist, so TearDown has nothing to stop.
        if (!TryBindWithRetry(configuration, serverStop, &sockets)) throw std::runtime_error("bind");
        port = LocalPort(sockets.front()->Descriptor());
        server = std::make_unique<HTTPServer>(configuration, registry, serverStop, &sockets);
        thread = std::thread([this] { server->Run(); });
    }
    void TearDown() override
    {
        if (server) {
            // The order matters: the event ends Run, the join waits for the thread to leave it,
            // and just then may the server be destroyed. A test that never called StartServer
            // skips all three.
            serverStop.SetEvent();
            thread.join();
            server.reset();
        }
        if (hadRoot)
            ::setenv("KIV_ROOT", previousRoot.c_str(), 1);
        else
            ::unsetenv("KIV_ROOT");
    }

    TestDownloadSettings settings;
    std::string previousRoot;
    bool hadRoot = false;
    UnixPlatform::Event managerStop;
    UnixPlatform::Event serverStop;
    DownloadVerificationFunctions availability;
    NoPings pings;
    // Declared before the manager, which is built on it, so the manager is destroyed first.
    std::unique_ptr<DownloadCache> cache;
    std::unique_ptr<ServiceDownloadManager> manager;
    HTTPPlugInRegistry registry;
    HTTPServerConfiguration configuration;
    ServerSocketVector sockets;
    std::unique_ptr<HTTPServer> server;
    std::thread thread;
    uint16_t port = 0;
};

}  // namespace downloadtest
