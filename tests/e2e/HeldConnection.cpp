#include "HeldConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace e2e {

namespace {

int RemainingMs(std::chrono::steady_clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

HeldConnection::HeldConnection(const std::string& from, uint16_t port, bool tls, const std::string& certificateFile,
                               const std::string& keyFile)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    if (m_fd < 0 || inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr) != 1 ||
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(m_fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        if (m_fd >= 0) ::close(m_fd);
        throw std::runtime_error("cannot connect from " + from + " to port " + std::to_string(port));
    }
    if (!tls) return;
    m_context = SSL_CTX_new(TLS_client_method());
    if (!certificateFile.empty() &&
        (SSL_CTX_use_certificate_file(m_context, certificateFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
         SSL_CTX_use_PrivateKey_file(m_context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)) {
        SSL_CTX_free(m_context);
        ::close(m_fd);
        throw std::runtime_error("cannot load the client certificate " + certificateFile);
    }
    m_ssl = SSL_new(m_context);
    SSL_set_fd(m_ssl, m_fd);
    // The handshake is bounded by the receive time-out; the relay answers it at once.
    timeval wait{30, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (SSL_connect(m_ssl) != 1) {
        SSL_free(m_ssl);
        SSL_CTX_free(m_context);
        ::close(m_fd);
        throw std::runtime_error("TLS handshake from " + from + " failed");
    }
}

HeldConnection::~HeldConnection()
{
    if (m_ssl) SSL_free(m_ssl);
    if (m_context) SSL_CTX_free(m_context);
    ::close(m_fd);
}

void HeldConnection::Send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = m_ssl ? SSL_write(m_ssl, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                            : static_cast<int>(::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL));
        if (n <= 0) throw std::runtime_error("cannot write on a held connection");
        sent += static_cast<std::size_t>(n);
    }
}

int HeldConnection::ReadSome(std::string& into, int timeoutMs)
{
    if (!(m_ssl && SSL_pending(m_ssl) > 0)) {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) != 1) return -1;
    }
    char buffer[4096];
    const int n = m_ssl ? SSL_read(m_ssl, buffer, sizeof buffer)
                        : static_cast<int>(::recv(m_fd, buffer, sizeof buffer, 0));
    if (n <= 0) {
        // A TLS record not yet whole is read again; anything else is the end.
        if (m_ssl && SSL_get_error(m_ssl, n) == SSL_ERROR_WANT_READ) return -1;
        return 0;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    return n;
}

std::string HeldConnection::Read(std::size_t count, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pending.size() < count) {
        const int got = ReadSome(m_pending, RemainingMs(until));
        if (got == 0 || (got < 0 && RemainingMs(until) == 0)) break;
    }
    const std::string out = m_pending.substr(0, count);
    m_pending.erase(0, out.size());
    return out;
}

stubparent::Message HeldConnection::ReadResponse(int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t end;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) {
        const int got = ReadSome(m_pending, RemainingMs(until));
        if (got == 0 || (got < 0 && RemainingMs(until) == 0)) return stubparent::Message();
    }
    stubparent::Message message = stubparent::ParseHead(m_pending.substr(0, end));
    m_pending.erase(0, end + 4);
    const std::string length = message.Field("Content-Length");
    message.body = Read(length.empty() ? 0 : std::stoul(length), RemainingMs(until));
    return message;
}

bool HeldConnection::WaitClosed(int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        m_pending.clear();
        const int got = ReadSome(m_pending, RemainingMs(until));
        if (got == 0) return true;
        if (got < 0 && RemainingMs(until) == 0) return false;
    }
}

void MakeComputerCertificate(const std::string& pkiDirectory, const std::string& masthead, uint64_t computerID,
                             const std::string& file)
{
    const std::string owner = file + ".owner.pem";
    const std::string extensions = file + ".ext";
    std::ofstream(extensions) << "basicConstraints = critical, CA:false\n"
                                 "keyUsage = critical, digitalSignature, keyEncipherment\n"
                                 "extendedKeyUsage = clientAuth\n";
    const std::string id = std::to_string(computerID);
    const std::string command =
        "openssl smime -verify -noverify -in '" + masthead + "' -signer '" + owner +
        "' -out /dev/null 2>/dev/null && " +
        "openssl req -new -key '" + pkiDirectory + "/client.key.pem' -subj '/O=KIV Development/CN=computer" + id +
        "/name=ComputerID:" + id + "' 2>/dev/null | openssl x509 -req -CA '" + owner + "' -CAkey '" + pkiDirectory +
        "/owner.key.pem' -set_serial " + id + " -days 3650 -sha256 -extfile '" + extensions + "' -out '" + file +
        "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a certificate for computer " + id);
}

void MakeRelayCertificate(const std::string& pkiDirectory, const std::string& address, const std::string& file)
{
    const std::string extensions = file + ".ext";
    std::ofstream(extensions) << "basicConstraints = critical, CA:false\n"
                                 "keyUsage = critical, digitalSignature, keyEncipherment\n"
                                 "extendedKeyUsage = serverAuth, clientAuth\n"
                                 "subjectAltName = DNS:localhost, IP:127.0.0.1, IP:" + address + "\n";
    const std::string command = "openssl req -new -key '" + pkiDirectory + "/relay.key.pem' -subj '/O=KIV Development/CN=" +
                                address + "' 2>/dev/null | openssl x509 -req -CA '" + pkiDirectory + "/owner.cert.pem' -CAkey '" +
                                pkiDirectory + "/owner.key.pem' -set_serial 9" + std::to_string(::getpid()) +
                                " -days 3650 -sha256 -extfile '" + extensions + "' -out '" + file + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a relay certificate for " + address);
}

void MakeDeploymentOwner(const std::string& sourceDirectory, const std::string& pkiDirectory, const std::string& file)
{
    const std::string masthead = file + ".afxm";
    const std::string command = "'" + sourceDirectory + "/tools/pki/make-dev-masthead.sh' '" + masthead + "' '" +
                                pkiDirectory + "' >/dev/null 2>&1 && openssl smime -verify -noverify -in '" + masthead +
                                "' -signer '" + file + "' -out /dev/null 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the deployment's owner certificate");
}

void MakeDeploymentRelayCertificate(const std::string& pkiDirectory, const std::string& ownerFile, uint64_t computerID,
                                    const std::string& address, const std::string& file)
{
    const std::string extensions = file + ".ext";
    std::ofstream(extensions) << "basicConstraints = critical, CA:false\n"
                                 "keyUsage = critical, digitalSignature, keyEncipherment\n"
                                 "extendedKeyUsage = serverAuth, clientAuth\n"
                                 "subjectAltName = DNS:localhost, IP:127.0.0.1"
                              << (address.empty() ? "" : ", IP:" + address) << "\n";
    const std::string id = std::to_string(computerID);
    const std::string subject = "/O=KIV Development/CN=localhost" + (computerID == 0 ? "" : "/name=ComputerID:" + id);
    const std::string command = "openssl req -new -key '" + pkiDirectory + "/relay.key.pem' -subj '" + subject +
                                "' 2>/dev/null | openssl x509 -req -CA '" + ownerFile + "' -CAkey '" + pkiDirectory +
                                "/owner.key.pem' -set_serial 8" + id + std::to_string(::getpid()) +
                                " -days 3650 -sha256 -extfile '" + extensions + "' -out '" + file + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a deployment certificate for " + id);
}

}  // namespace e2e
