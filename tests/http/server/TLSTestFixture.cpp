#include "TLSTestFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "core/Buffer.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/OpenSSLInitialization.h"
#include "http/server/tls/ConnectionTLS.h"
#include "http/server/loop/Sockets.h"

namespace tlstest {

int Shell(const std::string& command, std::string* output)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Credentials MakeCredentials(const std::string& dir, const std::string& name)
{
    Credentials c{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name + "' -keyout '" +
                                c.key + "' -out '" + c.certificate + "' 2>/dev/null";
    if (Shell(command) != 0) throw std::runtime_error("openssl req failed");
    return c;
}

MixedPortServer::MixedPortServer(std::shared_ptr<SSL_CTX> context, bool mixedMode)
    : m_context(std::move(context)), m_mixedMode(mixedMode)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 16) != 0)
        throw std::runtime_error("cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Loop(); });
}

MixedPortServer::~MixedPortServer()
{
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
}

std::string MixedPortServer::LastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

void MixedPortServer::Loop()
{
    while (!m_stop) {
        pollfd entry{m_listener, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) continue;
        const int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) continue;
        Serve(descriptor);
        ::close(descriptor);
    }
}

namespace {

// Waits for the socket (or decrypted bytes already in the session), up to a minute: a client started as a
// program may take seconds to send on a busy machine.
bool WaitReadable(int descriptor, const ConnectionTLS& tls)
{
    if (tls.IsPending()) return true;
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, 60000) > 0;
}

}  // namespace

void MixedPortServer::Serve(int descriptor)
{
    ConnectionTLS tls(m_context, m_mixedMode);
    try {
        Sockets::SetNonBlocking(descriptor);
        if (!WaitReadable(descriptor, tls)) throw std::runtime_error("silent client");
        tls.Initialize(descriptor);
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (!WaitReadable(descriptor, tls)) throw std::runtime_error("silent client");
            BufferOfSize<1024> buffer;
            if (tls.IsTLS()) {
                tls.Read(buffer);
            } else if (Sockets::recv(descriptor, buffer, 0) == 0) {
                throw SocketClosedError();
            }
            head.append(buffer.Filled().Chars(), buffer.Filled().Length());
        }
        std::string body = "plain";
        if (tls.IsTLS()) {
            body = "tls";
            const AutoPeerCertificate peer = tls.GetClientCertificate();
            if (!peer.IsEmpty()) {
                char name[256];
                KIV_CRYPTO(X509_NAME_oneline)(KIV_CRYPTO(X509_get_subject_name)(peer.Get()), name, sizeof name);
                body += std::string(" cert=") + name;
            }
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body;
        // Counted before the answer goes out: the client may read it and the test check the count before
        // this thread runs again.
        ++m_served;
        ConstBuffer rest(ConstData(answer.data(), answer.size()));
        while (!rest.AtEnd()) {
            const uint32_t n = tls.IsTLS() ? tls.Write(rest) : Sockets::send(descriptor, rest, 0);
            if (n == 0) {
                pollfd entry{descriptor, POLLOUT, 0};
                ::poll(&entry, 1, 100);
            }
        }
    } catch (const std::exception& error) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = std::string(typeid(error).name()) + ": " + error.what();
    }
    tls.Shutdown();
    tls.Free();
}

}  // namespace tlstest
