#include "RelayProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace relaytest {

namespace {

void Write(const std::string& path, const std::string& content, mode_t mode = 0644)
{
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    chmod(path.c_str(), mode);
}

void MakeDirectories(const std::string& path)
{
    for (std::string::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) break;
    }
}

std::string FromEnvironment(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

}  // namespace

ReservedPort::ReservedPort()
{
    descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (descriptor == -1 || setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (descriptor != -1) close(descriptor);
        throw std::runtime_error("no free port");
    }
    port = ntohs(address.sin_port);
}

ReservedPort::~ReservedPort() { close(descriptor); }

std::string BinaryDir()
{
    char self[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
    if (size <= 0) throw std::runtime_error("/proc/self/exe");
    const std::string path(self, static_cast<size_t>(size));
    return path.substr(0, path.rfind('/'));
}

std::string SourceDir() { return FromEnvironment("KIV_SOURCE_DIR", BinaryDir() + "/../.."); }

std::string PKIFile(const std::string& name) { return SourceDir() + "/tools/pki/dev/" + name; }

std::string DevelopmentMasthead(const std::string& extraHeaders)
{
    const stub::TempDir dir;
    const std::string file = dir / "actionsite.afxm";
    const std::string command = "MASTHEAD_EXTRA_HEADERS='" + extraHeaders + "' '" + SourceDir() +
                                "/tools/pki/make-dev-masthead.sh' '" + file + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make-dev-masthead.sh failed");
    return stub::ReadFile(file);
}

std::string DevelopmentMasthead()
{
    static const stub::TempDir dir;
    static const std::string text = [] {
        const std::string file = dir / "actionsite.afxm";
        const std::string command =
            "'" + SourceDir() + "/tools/pki/make-dev-masthead.sh' '" + file + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("make-dev-masthead.sh failed");
        return stub::ReadFile(file);
    }();
    return text;
}

RelayRoot::RelayRoot()
{
    MakeDirectories(WebRoot());
    MakeDirectories(ClientDir());
    MakeDirectories(dir / "var/log");
    Set("KIVRelay_HTTPServer_PortNumber", std::to_string(port.Port()));
    Set("KIVRelay_HTTPServer_BindAddressList", "127.0.0.1");
    WriteSettings();
    Write(ClientDir() + "/kivclient.config", "");
    Write(RelayDir() + "/actionsite.afxm", DevelopmentMasthead());
    UseDevelopmentTLSCertificate();
}

void RelayRoot::UseGeneratedTLSCredentials()
{
    Unset("KIVRelay_HTTPServer_UseSSLFlag");
    Unset("KIVRelay_HTTPServer_SSLCertificateFilePath");
    Unset("KIVRelay_HTTPServer_SSLPrivateKeyFilePath");
    WriteSettings();
}

void RelayRoot::UseDevelopmentTLSCertificate()
{
    Write(RelayDir() + "/relay-tls.pem", stub::ReadFile(PKIFile("relay.cert.pem")) +
                                             stub::ReadFile(PKIFile("owner.cert.pem")) +
                                             stub::ReadFile(PKIFile("registrar.cert.pem")));
    Write(RelayDir() + "/relay-tls.key", stub::ReadFile(PKIFile("relay.key.pem")), 0600);
    Set("KIVRelay_HTTPServer_UseSSLFlag", "1");
    Set("KIVRelay_HTTPServer_SSLCertificateFilePath", RelayDir() + "/relay-tls.pem");
    Set("KIVRelay_HTTPServer_SSLPrivateKeyFilePath", RelayDir() + "/relay-tls.key");
    WriteSettings();
}

void RelayRoot::InstallClientCredentials()
{
    const std::string keys = ClientDir() + "/KeyStorage";
    MakeDirectories(keys);
    Write(keys + "/__ClientCertificate.crt", stub::ReadFile(PKIFile("relay.cert.pem")));
    Write(keys + "/__ClientCACertificate.crt", stub::ReadFile(PKIFile("owner.cert.pem")));
    Write(keys + "/__ClientKey.pvk", stub::ReadFile(PKIFile("relay.key.pem")), 0600);
}

void RelayRoot::WriteMasthead(const std::string& text) const { Write(RelayDir() + "/actionsite.afxm", text); }

void RelayRoot::WriteSettings() const
{
    std::string text;
    if (storagePath) {
        text += "[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = " + RelayDir() + "\n\n";
        text += "[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = " + ClientDir() + "\n\n";
    }
    for (const auto& setting : settings)
        text += "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\_" + setting.first + "]\nvalue = " +
                setting.second + "\n\n";
    Write(RelayDir() + "/kivrelay.config", text);
}

void RelayRoot::WriteWebFile(const std::string& name, const std::string& content) const
{
    Write(WebRoot() + "/" + name, content);
}

RelayProcess::RelayProcess(const RelayRoot& root, const Launch& launch)
{
    stderrFile = root.Path() + "/stderr." + std::to_string(reinterpret_cast<uintptr_t>(this));
    std::map<std::string, std::string> environment = {
        {"KIV_ROOT", root.Path()},
        {"KIV_LIBPATH", FromEnvironment("KIV_LIBPATH", BinaryDir() + "/lib")},
        {"LANG", "C.UTF-8"},
        {"KIVClientActionMastheadPath", root.RelayDir() + "/actionsite.afxm"},
    };
    for (const auto& entry : launch.environment) environment[entry.first] = entry.second;
    const std::string program = BinaryDir() + "/KIVRelay";
    pid = fork();
    if (pid == -1) throw std::runtime_error("fork");
    if (pid == 0) {
        for (const auto& entry : environment) {
            if (entry.second.empty())
                unsetenv(entry.first.c_str());
            else
                setenv(entry.first.c_str(), entry.second.c_str(), 1);
        }
        const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDWR);
        if (err == -1 || null == -1) _exit(126);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        umask(launch.umask);
        if (launch.descriptorLimit != 0) {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(launch.descriptorLimit);
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execl(program.c_str(), "KIVRelay", "-noservice", static_cast<char*>(nullptr));
        _exit(127);
    }
}

RelayProcess::~RelayProcess()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

void RelayProcess::Signal(int signal) const { kill(pid, signal); }

int RelayProcess::WaitExit(int limitSeconds)
{
    const int status = stub::WaitExit(pid, limitSeconds);
    if (status != -1) pid = -1;
    return status;
}

std::vector<std::string> LogMessages(const RelayRoot& root)
{
    std::vector<std::string> messages;
    std::istringstream lines(stub::ReadFile(root.LogFile()));
    for (std::string line; std::getline(lines, line);) {
        // "{time} - {thread} - {message}"
        const auto first = line.find(" - ");
        const auto second = first == std::string::npos ? first : line.find(" - ", first + 3);
        messages.push_back(second == std::string::npos ? line : line.substr(second + 3));
    }
    return messages;
}

bool LogHas(const RelayRoot& root, const std::string& message)
{
    for (const std::string& line : LogMessages(root)) {
        if (line == message) return true;
    }
    return false;
}

bool WaitForLogLine(const RelayRoot& root, const std::string& message, int limitSeconds)
{
    return stub::WaitUntil([&] { return LogHas(root, message); }, limitSeconds);
}

bool WaitForListener(uint16_t port, int limitSeconds)
{
    return stub::WaitUntil(
        [port] {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            return connected;
        },
        limitSeconds);
}

ServingRelay::ServingRelay()
{
    root.WriteWebFile("a.txt", "answered\n");
    root.Set("KIVRelay_HTTPServer_ReadTimeOut", cLongReadTimeOut);
}

bool ServingRelay::Start(const Launch& launch)
{
    root.WriteSettings();
    process = std::make_unique<RelayProcess>(root, launch);
    return WaitForListener(root.Port());
}

CurlResult Curl(const RelayRoot& root, const std::vector<std::string>& arguments)
{
    static int serial = 0;
    const std::string base = root.Path() + "/curl." + std::to_string(++serial);
    std::vector<std::string> all = {"curl", "-s", "--max-time", "60", "-D", base + ".head", "-o", base + ".body"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    CurlResult result;
    const pid_t child = fork();
    if (child == 0) {
        execvp("curl", argv.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.headers = stub::ReadFile(base + ".head");
    result.body = stub::ReadFile(base + ".body");
    unlink((base + ".head").c_str());
    unlink((base + ".body").c_str());
    return result;
}

std::string SHA1Hex(const std::string& bytes)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    ::SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char two[3];
    for (unsigned char byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

uint64_t CPUTicks(pid_t pid)
{
    const std::string stat = stub::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // After "pid (comm) ": state is field 3, utime and stime fields 14 and 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    uint64_t ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) ticks += std::stoull(field);
    }
    return ticks;
}

long StatusNumber(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string name = field + ":";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, name.size(), name) == 0) return std::atol(line.c_str() + name.size());
    return 0;
}

std::size_t DescriptorCount(pid_t pid)
{
    std::size_t n = 0;
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

namespace {

std::set<unsigned long> SocketInodes(pid_t pid)
{
    std::set<unsigned long> sockets;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = opendir(fdDir.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            char target[64];
            const ssize_t n = readlink((fdDir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1) sockets.insert(inode);
        }
        closedir(dir);
    }
    return sockets;
}

// "ADDRESS:PORT", the address in hex as it lies in memory (its last 32 bits taken), the port in hex.
void ParseEndpoint(const std::string& text, uint32_t& address, uint16_t& port)
{
    const auto colon = text.find(':');
    const std::string hex = text.substr(0, colon);
    address = ntohl(static_cast<uint32_t>(std::stoul(hex.substr(hex.size() - 8), nullptr, 16)));
    port = static_cast<uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
}

}  // namespace

std::vector<TCPSocketRow> TCPSocketsOf(pid_t pid)
{
    const std::set<unsigned long> sockets = SocketInodes(pid);
    std::vector<TCPSocketRow> rows;
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(file);
        std::string line;
        std::getline(table, line);  // the column names
        while (std::getline(table, line)) {
            // "sl local_address rem_address st tx_queue:rx_queue tr:when retrnsmt uid timeout inode ..."
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout;
            TCPSocketRow row;
            if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  row.inode) ||
                sockets.count(row.inode) == 0 || local.find(':') == std::string::npos ||
                remote.find(':') == std::string::npos)
                continue;
            row.ipv6 = std::string(file).back() == '6';
            ParseEndpoint(local, row.localAddress, row.localPort);
            ParseEndpoint(remote, row.remoteAddress, row.remotePort);
            row.state = static_cast<unsigned>(std::stoul(state, nullptr, 16));
            row.receiveQueue = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
            rows.push_back(row);
        }
    }
    return rows;
}

std::size_t ConnectionsOnPort(pid_t pid, uint16_t port)
{
    std::set<unsigned long> sockets;
    for (const TCPSocketRow& row : TCPSocketsOf(pid))
        if (row.localPort == port && row.state != cTCPListening) sockets.insert(row.inode);
    return sockets.size();
}

}  // namespace relaytest
