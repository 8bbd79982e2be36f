#pragma once
// Fixtures of the upload tests: the real HTTP server on a loopback port carrying the relay's file-upload
// plug-in, a raw HTTP/1.1 client, a stub parent that keeps uploaded bytes per SHA-1 the way a parent relay
// does (or answers as the test's script says), SHA-1 of test data, and file ages set with utimes.

#include "http/server/plugin/HTTPPlugInRegistry.h"
#include "http/server/loop/HTTPServer.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/loop/ServerSocket.h"
#include "platform/Event.h"
#include "results/PostFileOptionsManager.h"
#include "results/PostFilePlugIn.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uploadtest {

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    // The first value of the header (name ignoring case), "" when absent.
    std::string Header(const std::string& name) const;
};

// One request on a fresh connection to 127.0.0.1:port, read until the server closes or answers whole.
Reply Send(uint16_t port, const std::string& method, const std::string& target, const std::string& body);
// Writes the bytes, ends the sending side and reads what comes back.
Reply SendRaw(uint16_t port, const std::string& bytes);

// The relay's file-upload plug-in served on an ephemeral loopback port.
class UploadServer {
public:
    // The counter's clock moves on 10 s at every reading unless the test gives its own, so each new upload
    // recounts the buffer.
    explicit UploadServer(PostFileOptionsManager& options, BufferDirCounter::Clock clock = nullptr);
    ~UploadServer();
    uint16_t Port() const { return m_port; }
    RelayPostFilePlugIn& PlugIn() { return *m_plugIn; }
    std::string URL(const std::string& path) const;

private:
    HTTPServerConfiguration m_configuration;
    HTTPPlugInRegistry m_registry;
    RelayPostFilePlugIn* m_plugIn = nullptr;
    UnixPlatform::Event m_stop;
    ServerSocketVector m_sockets;
    std::unique_ptr<HTTPServer> m_server;
    std::thread m_thread;
    uint16_t m_port = 0;
};

struct StubRequest {
    std::string target;
    std::string sha1;
    uint64_t start = 0, end = 0, total = 0;
    std::string body;
};

// A parent on a loopback port, one request per connection. Without a script it keeps bytes per "sha1",
// appends a chunk that continues what it holds and answers "x-kiv-upload-result: Success=held,0,0".
class StubParent {
public:
    using Script = std::function<std::string(const StubRequest&, StubParent&)>;
    explicit StubParent(Script script = nullptr);
    ~StubParent();

    uint16_t Port() const { return m_port; }
    std::string Host() const;  // "http://127.0.0.1:port"
    std::vector<StubRequest> Requests() const;
    std::string Held(const std::string& sha1) const;
    // The default behaviour, for scripts that add to it.
    std::string Keep(const StubRequest& request, uint64_t throttle = 0, uint64_t chunk = 0);

    static std::string Answer(int status, const std::string& body, const std::string& fields = "");

private:
    void Loop();
    void Serve(int descriptor);

    Script m_script;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_held;
    std::vector<StubRequest> m_requests;
    std::thread m_thread;
};

std::string SHA1Hex(const std::string& bytes);
std::string SHA256Hex(const std::string& bytes);
// Sets both times of the file to now minus the seconds.
void SetAge(const std::string& path, int64_t seconds);
std::string Pattern(size_t size);

} // namespace uploadtest
