#include "RelayUnderTest.h"

#include "registration/StubParent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace e2e {

namespace {

void MakeDirectories(const std::string& path)
{
    for (std::size_t at = 1; at <= path.size(); ++at)
        if (at == path.size() || path[at] == '/') ::mkdir(path.substr(0, at).c_str(), 0755);
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// A value as the settings files hold it: "" for the empty text, "%", quotes, blanks, controls and bytes above
// 0x7F percent-encoded.
std::string FileValue(const std::string& value)
{
    if (value.empty()) return "\"\"";
    std::string out;
    for (const unsigned char b : value) {
        if (b == '%' || b == '"' || b <= 0x20 || b >= 0x80) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", b);
            out += escaped;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

std::string ClientSection(const std::string& key, const std::string& value)
{
    return "[Software\\Tavrix\\TrennavarClient\\Settings\\Client\\" + key + "]\nvalue = " + FileValue(value) +
           "\n\n";
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The settings text with every entry of the other text set in it: an entry of a section it holds replaces the
// entry of that name (ASCII case ignored, as the relay reads them) or joins the section; a section it lacks is
// appended.
std::string MergeSettings(const std::string& base, const std::string& additions)
{
    std::vector<std::string> lines;
    std::istringstream in(base);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto sectionOf = [](const std::string& line) {
        const std::string t = Trimmed(line);
        return t.size() > 1 && t.front() == '[' && t.back() == ']' ? Lower(t.substr(1, t.size() - 2)) : std::string();
    };
    const auto nameOf = [](const std::string& line) {
        const std::size_t equals = line.find('=');
        return equals == std::string::npos ? std::string() : Lower(Trimmed(line.substr(0, equals)));
    };
    std::istringstream add(additions);
    std::string section, header;
    for (std::string line; std::getline(add, line);) {
        if (!sectionOf(line).empty()) {
            section = sectionOf(line);
            header = Trimmed(line);
            continue;
        }
        const std::string name = nameOf(line);
        if (name.empty() || section.empty()) continue;
        std::size_t at = 0;
        while (at < lines.size() && sectionOf(lines[at]) != section) ++at;
        if (at == lines.size()) {
            lines.push_back("");
            lines.push_back(header);
            lines.push_back(line);
            continue;
        }
        std::size_t entry = at + 1;
        while (entry < lines.size() && sectionOf(lines[entry]).empty() && nameOf(lines[entry]) != name) ++entry;
        if (entry < lines.size() && sectionOf(lines[entry]).empty())
            lines[entry] = line;
        else
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at + 1), line);
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

int ReservePort(uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // On every address: a relay may listen on another loopback address (127.0.0.9 behind a link), and the link's
    // own bind to that address with port 0 would otherwise be free to take a port held only on 127.0.0.1.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port");
    }
    port = ntohs(address.sin_port);
    return fd;
}

uint16_t FreePort()
{
    uint16_t port = 0;
    ::close(ReservePort(port));
    return port;
}

bool WaitForListener(uint16_t port, int limitSeconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (std::chrono::steady_clock::now() < until) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

RelayUnderTest::RelayUnderTest(std::string name, std::string binaryDir, std::string sourceDir)
    : m_name(std::move(name)), m_binaryDir(std::move(binaryDir)), m_sourceDir(std::move(sourceDir))
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kive2e." + m_name + ".XXXXXX";
    if (!::mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp");
    m_root = pattern;
    m_reservation = ReservePort(m_port);
}

RelayUnderTest::~RelayUnderTest()
{
    Stop(30);  // the case is over: nothing looks at what it saves
    ::close(m_reservation);
    if (!std::getenv("KIV_E2E_KEEP")) ::nftw(m_root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void RelayUnderTest::WriteFiles() const
{
    const std::string relay = m_root + "/var/opt/KIVRelay";
    const std::string client = m_root + "/var/opt/KIVClient";
    MakeDirectories(relay + "/wwwrootkiv");
    // The diagnostics page's script and style sheet, installed as ./run.sh installs them.
    MakeDirectories(relay + "/wwwrootkiv/Diagnostics");
    for (const char* name : {"RelayDiagnostics.js", "RelayDiagnostics.css"})
        WriteText(relay + "/wwwrootkiv/Diagnostics/" + name, ReadText(m_sourceDir + "/diagnostics/" + name));
    MakeDirectories(client);
    MakeDirectories(m_root + "/var/log");
    std::string settings = "[Software\\Tavrix\\Trennavar Server\\GlobalOptions]\nStoragePath = " + relay + "\n\n";
    settings += "[Software\\Tavrix\\TrennavarClient\\GlobalOptions]\nStoragePath = " + client + "\n";
    if (m_computerID != 0) settings += "ComputerId = " + std::to_string(m_computerID) + "\n";
    settings += "\n";
    settings += "[Software\\Tavrix\\Trennavar Server\\ClientRegister]\nRegistrationList Location = " + relay +
                "/RegistrationList.txt\n\n";
    settings += ClientSection("_KIVRelay_HTTPServer_PortNumber", std::to_string(m_port));
    // A case may bind further loopback addresses (RelayLink.h); 127.0.0.1 is always among them.
    if (m_client.count("_KIVRelay_HTTPServer_BindAddressList") == 0)
        settings += ClientSection("_KIVRelay_HTTPServer_BindAddressList", "127.0.0.1");
    for (const auto& entry : m_client) settings += ClientSection(entry.first, entry.second);
    for (const auto& section : m_server) {
        settings += "[Software\\Tavrix\\Trennavar Server\\" + section.first + "]\n";
        for (const auto& entry : section.second) settings += entry.first + " = " + FileValue(entry.second) + "\n";
        settings += "\n";
    }
    if (!HasRecipe()) WriteText(relay + "/kivrelay.config", settings);
    WriteText(client + "/kivclient.config", "");
    for (const auto& file : m_files) {
        const std::string path = relay + "/" + file.first;
        MakeDirectories(path.substr(0, path.rfind('/')));
        WriteText(path, file.second);
    }
    for (const auto& file : m_rootFiles) {
        const std::string path = m_root + "/" + file.first;
        MakeDirectories(path.substr(0, path.rfind('/')));
        WriteText(path, file.second);
    }
    WritePrivateFiles();
    std::string headers;
    for (const std::string& line : m_mastheadHeaders) headers += line + "\n";
    const std::string encryption =
        m_encryptionCertificate.empty() ? "" : "MASTHEAD_ENCRYPTION_CERTIFICATE='" + m_encryptionCertificate + "' ";
    const std::string command = encryption + "MASTHEAD_EXTRA_HEADERS='" + headers + "' '" + m_sourceDir +
                                "/tools/pki/make-dev-masthead.sh' '" + relay + "/actionsite.afxm' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the development masthead");
    if (HasRecipe()) RunRecipe(settings);
}

void RelayUnderTest::RunRecipe(const std::string& settings) const
{
    const std::string relay = m_root + "/var/opt/KIVRelay";
    const std::string output = m_root + "/recipe.txt";
    std::string command = "KIV_ROOT=" + Quoted(m_root) + " ";
    if (m_recipe == "run.sh") {
        command += "KIV_PORT=" + std::to_string(m_port) + " KIV_PARENT=" + Quoted(m_recipeParent) + " " +
                   Quoted(m_sourceDir + "/tools/make-run-data.sh");
    } else {
        // As the service user: the one running the case (a user of its own needs root to be made). The
        // masthead is the one already in place.
        command += "sh " + Quoted(m_sourceDir + "/packaging/kivrelay-setup.sh") + " --port " +
                   std::to_string(m_port) + " --bind 127.0.0.1 --parent " + Quoted(m_recipeParent) +
                   " --user \"$(id -un)\"";
    }
    command += " >" + Quoted(output) + " 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("the " + m_recipe + " recipe failed:\n" + ReadText(output));
    // The log where the runner reads it; the rest of the runner's settings (paths, binding, IDs) beside the
    // recipe's.
    const std::string log = ClientSection("_KIVRelay_HTTPServer_LogFilePath", m_root + "/var/log/KIVRelay.log");
    WriteText(relay + "/kivrelay.config", MergeSettings(ReadText(relay + "/kivrelay.config"), settings + log));
}

void RelayUnderTest::WritePrivateFiles() const
{
    for (const auto& file : m_privateFiles) {
        const std::string path = Storage() + "/" + file.first;
        MakeDirectories(path.substr(0, path.rfind('/')));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                             ::write(fd, file.second.data(), file.second.size()) ==
                                 static_cast<ssize_t>(file.second.size());
        if (fd >= 0) ::close(fd);
        if (!written) throw std::runtime_error("cannot write " + path);
    }
}

bool RelayUnderTest::Start()
{
    WriteFiles();
    const std::string program = m_binaryDir + "/KIVRelay";
    const std::string stderrFile = m_root + "/stderr.txt";
    const pid_t runner = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // A runner that dies (a sanitizer's halt, a crash) takes its relays with it instead of orphaning them.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::signal(SIGPIPE, SIG_DFL);  // the runner ignores it; the relay starts as a service would
        if (::getppid() != runner) ::_exit(125);
        ::setenv("KIV_ROOT", m_root.c_str(), 1);
        ::setenv("KIV_LIBPATH", (m_binaryDir + "/lib").c_str(), 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::setenv("KIVClientActionMastheadPath", (m_root + "/var/opt/KIVRelay/actionsite.afxm").c_str(), 1);
        const int err = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            ::dup2(err, 1);
            ::dup2(err, 2);
        }
        if (::chdir(m_root.c_str()) != 0) ::_exit(126);
        ::execl(program.c_str(), program.c_str(), "-noservice", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (m_pid < 0) {
        m_failure = "fork failed";
        return false;
    }
    if (!WaitForListener(m_port, 120)) {
        m_failure = "relay " + m_name + " did not listen on port " + std::to_string(m_port) + "\n" +
                    ReadText(stderrFile) + LogTail();
        return false;
    }
    // The relay listens before it makes its own TLS credentials (a 4096-bit key, seconds on a loaded machine) and
    // serves only after: the case starts once it answers.
    const std::string probe = "GET /kiv-e2e-ready HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                              "\r\nConnection: close\r\n\r\n";
    const auto answers = [&] {
        try {
            return !stubparent::SendFrom("127.0.0.1", m_port, probe, 120000).startLine.empty();
        } catch (const std::exception&) {
            return false;
        }
    };
    // A relay run under valgrind (the benches' counts) takes minutes to make its key.
    const char* startSeconds = std::getenv("KIV_E2E_START_SECONDS");
    const int seconds = startSeconds && std::atoi(startSeconds) > 0 ? std::atoi(startSeconds) : 120;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!answers()) {
        if (std::chrono::steady_clock::now() >= until) {
            m_failure = "relay " + m_name + " did not answer on port " + std::to_string(m_port) + "\n" +
                        ReadText(stderrFile) + LogTail();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool RelayUnderTest::Stop(int limitSeconds)
{
    if (m_pid <= 0) return false;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // Counted in pauses: each one lasts 50 ms at least, so the limit is never cut short.
    for (int waited = 0; waited < limitSeconds * 20; ++waited) {
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return false;
}

void RelayUnderTest::Kill()
{
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::string RelayUnderTest::LogTail(std::size_t lines) const
{
    const std::string text = ReadText(m_root + "/var/log/KIVRelay.log");
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= lines && at > 0; ++n) {
        const std::size_t previous = text.rfind('\n', at - 1);
        if (previous == std::string::npos) {
            at = 0;
            break;
        }
        at = previous;
    }
    return "--- log of relay " + m_name + " ---\n" + text.substr(at);
}

}  // namespace e2e
