#pragma once

// The relay's HTTP server core on a loopback port, answering every request with the throttle fields it
// received and the throttle it reads back from them (ReadThrottleSettings), one item per line:
//   "x-kiv-...: value" for each field received (by name), then "rate=", "group=" and
//   "dynamic=enabled,max,min,percentage".
// Paths a plug-in registry claims go to its plug-ins instead.

#include <memory>
#include <string>
#include <thread>

#include "http/server/plugin/HTTPPlugInDispatch.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/loop/ServerSocket.h"

namespace gathertest {

class ThrottleEchoServer {
public:
    explicit ThrottleEchoServer(const HTTPPlugInDispatch& plugIns = HTTPPlugInDispatch::None());
    ~ThrottleEchoServer();
    ThrottleEchoServer(const ThrottleEchoServer&) = delete;
    ThrottleEchoServer& operator=(const ThrottleEchoServer&) = delete;

    std::string URL() const;
    // One request over a raw connection with the extra header lines ("name: value\r\n" each); the body of
    // the answer.
    std::string Exchange(const std::string& headerLines) const;
    // The whole answer (status line, headers, body) to one request head sent over a raw connection.
    std::string Raw(const std::string& requestHead) const;
    uint16_t Port() const { return m_port; }

private:
    class Server;

    std::string m_root;
    HTTPServerConfiguration m_configuration;
    UnixPlatform::Event m_stop;
    ServerSocketVector m_sockets;
    std::unique_ptr<HTTPServer> m_server;
    std::thread m_thread;
    uint16_t m_port = 0;
};

}  // namespace gathertest
