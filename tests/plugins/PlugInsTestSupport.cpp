/*
 * Builds the surroundings of a plug-in test: a throwaway tree that KIV_ROOT points at, a log that
 * remembers its lines, a real HTTP server on its own thread, and shell commands for curl and
 * certificates. KivRoot sets the variable before it stores a setting, and its destructor removes
 * both variable and tree. The server binds its socket before its thread starts, so the port is
 * known once the constructor returns. A failed mkdtemp, bind or openssl run throws
 * std::runtime_error, while a failed curl run comes back as a Reply with status 0.
 */
#include "PlugInsTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "http/server/loop/ServerSocket.h"
#include "platform/LocalPort.h"
#include "settings/ConfigurationNumber.h"
#include "text/MakeUString.h"

namespace pluginstest {

namespace {

std::string Std(const UStringRef<UTF8>& text) { return std::string(text.begin(), text.end()); }

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(p, p + text.size());
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The relay's request policy as far as the plug-ins read it: a TLS connection's client certificate is
// marked valid (1) when one was presented and not valid (2) otherwise.
class MarkingServer : public HTTPServer {
public:
    using HTTPServer::HTTPServer;

protected:
    // Lets every request through whatever the mark says, so refusing is left to the plug-in; a
    // plain HTTP connection gets no mark here.
    RequestAllowedErrorCode AllowRequest(const HTTPRequestPtr& request, HTTPPlugIn*) override
    {
        if (request->connection.UsingSSL())
            request->connection.SetCertificateMark(request->connection.GetClientCertificate() ? 1 : 2);
        return Allowed;
    }
};

}  // namespace

KivRoot::KivRoot()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kiv-plugins18-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    m_root = pattern;
    // Parents stand before their children, since mkdir makes one level at a time.
    for (const char* dir : {"/var", "/var/opt", "/var/opt/KIVRelay", "/var/opt/KIVClient"})
        mkdir((m_root + dir).c_str(), 0755);
    std::ofstream(m_root + "/var/opt/KIVRelay/kivrelay.config");
    std::ofstream(m_root + "/var/opt/KIVClient/kivclient.config");
    setenv("KIV_ROOT", m_root.c_str(), 1);
    // The local client's storage, without credentials: the parent requester looks there when it is built.
    const std::string storage = m_root + "/client";
    mkdir(storage.c_str(), 0755);
    mkdir((storage + "/KeyStorage").c_str(), 0755);
    ConfigurationString(cConfigurationServer, U8("TrennavarClient"), U8("GlobalOptions"), U8("StoragePath"), U8(""))
        .Set(Ref(storage));
}

KivRoot::~KivRoot()
{
    unsetenv("KIV_ROOT");
    // A failed removal is passed over, because an exception leaving a destructor would end the
    // test program.
    if (std::system(("rm -rf '" + m_root + "'").c_str()) != 0) {
    }
}

// With relative "www/a/b.txt" the directory <root>/www/a is made first; mkdir -p accepts one that
// exists, so several files can share it. An existing file is replaced.
std::string KivRoot::Write(const std::string& relative, const std::string& content) const
{
    const std::string path = m_root + "/" + relative;
    if (std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str()) != 0) throw std::runtime_error("mkdir");
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

void SetNumber(const char* section, const char* name, uint32_t value)
{
    ConfigurationNumber(cConfigurationClient, U8("KIVRelay"), Ref(section), Ref(name), 0).Set(value);
}

CapturingLog::CapturingLog() { LogManager::The().AddWriter(this); }

// The manager was given the bare address of this object, so it is taken out here, before the lines
// and the mutex are destroyed.
CapturingLog::~CapturingLog() { LogManager::The().RemoveWriter(this); }

// The line is kept here, where category and message are still apart; Write drops what it gets. The
// lock is needed because server threads can log while a test is counting.
AutoUString<UTF8> CapturingLog::Format(const UStringRef<UTF8>& category, const UStringRef<UTF8>& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.emplace_back(Std(category), Std(message));
    return MakeUString(message);
}

// The category must match exactly, the text may stand anywhere in the message; a line counts once
// however often it holds the text.
size_t CapturingLog::Count(const std::string& category, const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& line : m_lines)
        if (line.first == category && line.second.find(text) != std::string::npos) ++n;
    return n;
}

// Polls through Count, so the mutex is free during each sleep and writers are not held up. A line
// logged before the call is found at once.
bool CapturingLog::WaitFor(const std::string& category, const std::string& text) const
{
    for (int i = 0; i < 12000; ++i) {  // at least 60 s: far above a quiet run
        if (Count(category, text) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Names are compared without regard to case, as HTTP requires. For "Content-Length: 12" and the
// name "content-length" the colon is at 14, the name's length, so the letters are compared and
// "12" is returned.
std::string Reply::Header(const std::string& name) const
{
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < colon && same; ++i) same = std::tolower(line[i]) == std::tolower(name[i]);
        if (same) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return "";
}

PlugInServer::PlugInServer(const std::string& webRoot, HTTPPlugInRegistry& registry, bool tls)
{
    configuration.SetDefaults();
    configuration.BindAddressList = CopiedUString<UTF8>(U8("127.0.0.1"));
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    configuration.PortNumber = 0;
    configuration.ServerRootPath = FileLocation(Ref(webRoot));
    if (tls) {
        // The pair lies beside the web root and not in it, so the private key is not among the
        // served files.
        m_credentials = webRoot + "/../tls";
        const std::string command = "mkdir -p '" + m_credentials +
                                    "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=KIV Test Relay' "
                                    "-keyout '" + m_credentials + "/key.pem' -out '" + m_credentials +
                                    "/cert.pem' 2>/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req");
        configuration.UseSSLFlag = true;
        configuration.AllowSSLMixedMode = true;
        configuration.SSLCertificateFilePath = FileLocation(Ref(m_credentials + "/cert.pem"));
        configuration.SSLPrivateKeyFilePath = FileLocation(Ref(m_credentials + "/key.pem"));
    }
    if (!TryBindWithRetry(configuration, m_stop, &m_sockets)) throw std::runtime_error("bind");
    m_port = LocalPort(m_sockets.front()->Descriptor());
    m_server = std::make_unique<MarkingServer>(configuration, registry, m_stop, &m_sockets);
    // The thread uses this object's members, so it starts last, when all of them are set.
    m_thread = std::thread([this] { m_server->Run(); });
}

PlugInServer::~PlugInServer()
{
    // The order matters: the event asks Run to end, the join waits until it has, and only then may
    // the server it runs on be destroyed.
    m_stop.SetEvent();
    if (m_thread.joinable()) m_thread.join();
    m_server.reset();
}

std::string PlugInServer::Url(const std::string& path, bool https) const
{
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

// Headers and body go to separate files, so neither has to be cut from the other. Without -f curl
// also succeeds on an HTTP error, so a 404 arrives as status 404; status 0 means that curl itself
// failed or timed out.
Reply Curl(const std::string& arguments)
{
    char pattern[] = "/tmp/kiv-curl-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    const std::string dir = pattern;
    const std::string command = "curl -s -k --max-time 120 -D '" + dir + "/head' -o '" + dir + "/body' " + arguments;
    Reply reply;
    if (std::system(command.c_str()) == 0) {
        reply.head = ReadFile(dir + "/head");
        reply.body = ReadFile(dir + "/body");
        // In "HTTP/1.1 200 OK" the number starts at offset 9, and atoi stops at the space after
        // it.
        if (reply.head.size() > 12) reply.status = std::atoi(reply.head.c_str() + 9);
    }
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) {
    }
    return reply;
}

void MakeClientPair(const std::string& directory, const std::string& id)
{
    // For id "42" the subject is /CN=KIV Test Client/name=ComputerID:42, which openssl reads as
    // two fields.
    const std::string subject = "/CN=KIV Test Client" + (id.empty() ? std::string() : "/name=ComputerID:" + id);
    const std::string command = "mkdir -p '" + directory + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
                                "-subj '" + subject + "' -keyout '" + directory + "/key.pem' -out '" + directory +
                                "/cert.pem' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make a client certificate");
}

}  // namespace pluginstest
