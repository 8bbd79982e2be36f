#include "http/client/ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/HTTPTestPeer.h"

namespace clienttest {

namespace {

std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

class Channel : public Connection {
public:
    Channel(int descriptor, SSL* ssl) : m_fd(descriptor), m_ssl(ssl) {}

    void Write(const std::string& bytes) override
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n = m_ssl ? SSL_write(m_ssl, bytes.data() + done, static_cast<int>(bytes.size() - done))
                                : static_cast<int>(::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    void CloseNotify() override
    {
        if (m_ssl) SSL_shutdown(m_ssl);
    }

    // Bytes already buffered come first.
    int ReadSome(char* out, int size, int timeoutMs)
    {
        if (m_ssl && SSL_pending(m_ssl) > 0) return SSL_read(m_ssl, out, size);
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return -1;
        return m_ssl ? SSL_read(m_ssl, out, size) : static_cast<int>(::recv(m_fd, out, static_cast<size_t>(size), 0));
    }

    // Up to a minute, giving up early when the server stops.
    int WaitAndRead(char* out, int size)
    {
        for (int i = 0; i < 600; ++i) {
            const int n = ReadSome(out, size, 100);
            if (n >= 0) return n;
            if (m_closedCheck()) return -1;
        }
        return -1;
    }

    std::string ReadUntilClosed(int timeoutMs) override
    {
        std::string all = m_buffered;
        m_buffered.clear();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char chunk[4096];
        while (std::chrono::steady_clock::now() < until) {
            const int n = ReadSome(chunk, sizeof chunk, 50);
            if (n == 0) break;
            if (n > 0) all.append(chunk, static_cast<size_t>(n));
            if (n < 0 && m_closedCheck()) break;
        }
        return all;
    }

    bool PeerClosed(int timeoutMs) override
    {
        if (m_closedCheck()) return true;
        char chunk[4096];
        const int n = ReadSome(chunk, sizeof chunk, timeoutMs);
        if (n > 0) m_buffered.append(chunk, static_cast<size_t>(n));
        if (n == 0) return true;
        // A TLS read that fails for good counts as closed too.
        return n < 0 && m_ssl && SSL_get_shutdown(m_ssl) != 0;
    }

    // One request: head through the blank line, then Content-Length bytes. False at the end of the stream.
    bool ReadRequest(Request& request)
    {
        char chunk[16384];
        size_t headEnd;
        while ((headEnd = m_buffered.find("\r\n\r\n")) == std::string::npos) {
            const int n = WaitAndRead(chunk, sizeof chunk);
            if (n <= 0) return false;
            m_buffered.append(chunk, static_cast<size_t>(n));
        }
        request.head = m_buffered.substr(0, headEnd + 4);
        m_buffered.erase(0, headEnd + 4);
        std::istringstream line(request.head.substr(0, request.head.find("\r\n")));
        line >> request.method >> request.target;
        const std::string length = request.Field("Content-Length");
        const size_t size = length.empty() ? 0 : std::stoul(length);
        while (m_buffered.size() < size) {
            const int n = WaitAndRead(chunk, sizeof chunk);
            if (n <= 0) return false;
            m_buffered.append(chunk, static_cast<size_t>(n));
        }
        request.body = m_buffered.substr(0, size);
        m_buffered.erase(0, size);
        request.tls = m_ssl != nullptr;
        return true;
    }

    std::function<bool()> m_closedCheck = [] { return false; };

private:
    int m_fd;
    SSL* m_ssl;
    std::string m_buffered;
};

}  // namespace

std::string Request::Field(const std::string& name) const
{
    const std::string wanted = Lower(name) + ":";
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (Lower(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            return value;
        }
    }
    return "";
}

bool Request::HasField(const std::string& name) const
{
    const std::string wanted = "\r\n" + Lower(name) + ":";
    return Lower(head).find(wanted) != std::string::npos;
}

ScriptedServer::ScriptedServer(Script script, std::shared_ptr<SSL_CTX> tls)
    : m_script(std::move(script)), m_tls(std::move(tls))
{
    // A client that hangs up while TLS bytes are written must not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    m_listener = testpeer::ListenOn("127.0.0.1", 0, false, 16);
    if (m_listener < 0) throw std::runtime_error("test server cannot listen");
    m_port = testpeer::PortOf(m_listener);
    m_thread = std::thread([this] { Loop(); });
}

ScriptedServer::~ScriptedServer()
{
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    ::close(m_listener);
}

std::string ScriptedServer::URL(const std::string& path, bool https) const
{
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<Request> ScriptedServer::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool ScriptedServer::WaitForRequests(size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
}

void ScriptedServer::Loop()
{
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int descriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) continue;
        ++m_accepts;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_workers.emplace_back([this, descriptor] {
            Serve(descriptor);
            ::close(descriptor);
        });
    }
    for (std::thread& worker : m_workers) worker.join();
}

void ScriptedServer::Serve(int descriptor)
{
    // The client's first byte, up to a minute (a busy machine may take seconds to send it), or until the
    // server stops.
    unsigned char first = 0;
    pollfd p{descriptor, POLLIN, 0};
    int ready = 0;
    for (int i = 0; i < 600 && ready == 0 && !m_stop; ++i) ready = ::poll(&p, 1, 100);
    if (ready <= 0 || ::recv(descriptor, &first, 1, MSG_PEEK) != 1) return;
    SSL* ssl = nullptr;
    // A plain-only server hangs up on a TLS client, as a peer without TLS would fail its handshake.
    if (first == 0x16 && !m_tls) return;
    if (first == 0x16) {
        ssl = SSL_new(m_tls.get());
        SSL_set_fd(ssl, descriptor);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
    }
    Channel channel(descriptor, ssl);
    channel.m_closedCheck = [this] { return m_stop.load(); };
    Request request;
    while (!m_stop && channel.ReadRequest(request)) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        m_arrived.notify_all();
        m_script(request, channel);
        if (channel.close || Lower(request.Field("Connection")) == "close") break;
        request = Request();
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

std::string Response(int status, const std::string& reason, const std::string& body, const std::string& fields)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + fields +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

namespace {

std::string MakeTemporaryDirectory(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name + ".XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The test PKI's directory, removed as the process that made it exits (a forked child leaves it alone).
std::string g_pkiDir;
pid_t g_pkiMaker = 0;

void RemovePKIDirectory()
{
    if (::getpid() == g_pkiMaker && !g_pkiDir.empty()) ::nftw(g_pkiDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const PKI& TestPKI()
{
    static const PKI pki = [] {
        PKI made;
        made.dir = MakeTemporaryDirectory("kivclientpki");
        g_pkiDir = made.dir;
        g_pkiMaker = ::getpid();
        std::atexit(&RemovePKIDirectory);
        const std::string d = made.dir;
        made.caCert = d + "/ca.pem";
        made.serverCert = d + "/server.pem";
        made.serverKey = d + "/server.key";
        made.clientCert = d + "/client.pem";
        made.clientKey = d + "/client.key";
        const std::string q = " >/dev/null 2>&1";
        const std::string script =
            "cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj /CN=KIVTestCA" + q +
            " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1" + q +
            " && printf 'subjectAltName=IP:127.0.0.1\\n' > server.ext"
            " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile server.ext -out server.pem" + q +
            " && openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj /CN=kivrelay.example.test" + q +
            " && openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out client.pem" + q;
        if (Shell(script) != 0) throw std::runtime_error("test PKI");
        return made;
    }();
    return pki;
}

std::shared_ptr<SSL_CTX> ServerContext()
{
    const PKI& pki = TestPKI();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(context, pki.serverCert.c_str());
    SSL_CTX_use_PrivateKey_file(context, pki.serverKey.c_str(), SSL_FILETYPE_PEM);
    return std::shared_ptr<SSL_CTX>(context, SSL_CTX_free);
}

uint16_t FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

TemporaryRoot::TemporaryRoot() : m_path(MakeTemporaryDirectory("kivclientroot"))
{
    Shell("mkdir -p " + m_path + "/var/opt/KIVRelay " + m_path + "/var/opt/KIVClient");
    WriteFileText(m_path + "/var/opt/KIVRelay/kivrelay.config", "");
    ::setenv("KIV_ROOT", m_path.c_str(), 1);
}

TemporaryRoot::~TemporaryRoot()
{
    ::unsetenv("KIV_ROOT");
    ::nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

SServer::SServer(const std::string& arguments)
{
    // The port stays bound (SO_REUSEADDR, never listening) until the server goes, so no other process is given it
    // before s_server, which binds with SO_REUSEADDR, has bound it.
    m_reservation = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in reserved{};
    reserved.sin_family = AF_INET;
    reserved.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof reserved;
    if (m_reservation < 0 || ::setsockopt(m_reservation, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(m_reservation, reinterpret_cast<sockaddr*>(&reserved), sizeof reserved) != 0 ||
        ::getsockname(m_reservation, reinterpret_cast<sockaddr*>(&reserved), &length) != 0)
        throw std::runtime_error("no free port");
    m_port = ntohs(reserved.sin_port);
    m_output = TestPKI().dir + "/s_server." + std::to_string(m_port) + ".log";
    m_pid = ::fork();
    if (m_pid == 0) {
        const int out = ::open(m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const std::string command = "exec openssl s_server -accept 127.0.0.1:" + std::to_string(m_port) + " " +
                                    arguments;
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Ready once it accepts connections: a loaded machine may take seconds to start it.
    for (int i = 0; i < 3000; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(s);
        if (up) break;
        ::usleep(20000);
    }
}

SServer::~SServer()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_reservation >= 0) ::close(m_reservation);
}

std::string SServer::Output() const { return ReadFileText(m_output); }

}  // namespace clienttest
