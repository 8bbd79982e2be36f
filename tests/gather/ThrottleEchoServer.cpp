#include "ThrottleEchoServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "GatherTestSupport.h"
#include "http/server/HTTPResponse.h"

namespace gathertest {

class ThrottleEchoServer::Server : public HTTPServer {
public:
    using HTTPServer::HTTPServer;

protected:
    bool ProcessExternalRequest(const HTTPRequestPtr& request, const std::atomic<bool>&,
                                const HTTPServerConfiguration&) override
    {
        if (Str(request->url.UTextWithFragment()).rfind("/throttle", 0) != 0) return false;
        std::string body;
        for (auto field = request->headers.begin(); field != request->headers.end(); ++field) {
            const std::string name = Str(field.Name());
            if (name.compare(0, 6, "x-kiv-") == 0) body += name + ": " + Str(field.Value()) + "\n";
        }
        const HTTPThrottleSettings t = ReadThrottleSettings(request->headers, request->clientAddress);
        body += "rate=" + std::to_string(t.bytesPerSecond) + "\ngroup=" + Str(t.throttleGroup.Ref()) +
                "\ndynamic=" + std::to_string(t.dynamic.enabled) + "," + std::to_string(t.dynamic.maxBytesPerSecond) +
                "," + std::to_string(t.dynamic.minBytesPerSecond) + "," +
                std::to_string(unsigned(t.dynamic.percentage)) + "\n";
        Pool().SendResponse(request, HTTPResponse(200, Ref(body)));
        return true;
    }
};

ThrottleEchoServer::ThrottleEchoServer(const HTTPPlugInDispatch& plugIns)
{
    char pattern[] = "/tmp/kivthrottle.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    m_root = pattern;
    m_configuration.SetDefaults();
    m_configuration.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
    m_configuration.PortNumber = 0;
    m_configuration.ServerRootPath = FileLocation(Ref(m_root));
    if (!TryBindWithRetry(m_configuration, m_stop, &m_sockets)) throw std::runtime_error("bind");
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(m_sockets.front()->Descriptor(), reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_server = std::make_unique<Server>(m_configuration, plugIns, m_stop, &m_sockets);
    m_thread = std::thread([this] { m_server->Run(); });
}

ThrottleEchoServer::~ThrottleEchoServer()
{
    m_stop.SetEvent();
    m_thread.join();
    m_server.reset();
    ::rmdir(m_root.c_str());
}

std::string ThrottleEchoServer::URL() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/throttle"; }

std::string ThrottleEchoServer::Exchange(const std::string& headerLines) const
{
    const std::string response = Raw("GET /throttle HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headerLines + "\r\n");
    const std::size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? "(no answer) " + response : response.substr(body + 4);
}

std::string ThrottleEchoServer::Raw(const std::string& request) const
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect");
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;  // HTTP/1.0: the server closes; the minute only bounds a fault
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return response;
}

}  // namespace gathertest
