#pragma once
// What the relay benches share: core lists as taskset writes them, pinning the calling thread (and what it starts
// from then on), the machine's load, the median and range of a row of ratios, a process's CPU time, and the
// keep-alive client's pieces (a connection from its own loopback address, one answer read whole).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace benchcores {

// The cores of a list such as "3", "3,5" or "8-11"; all cores when the text is empty.
inline cpu_set_t Cores(const std::string& list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (list.empty()) {
        for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
        return set;
    }
    std::stringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) {
        const std::size_t dash = part.find('-');
        const int first = std::atoi(part.substr(0, dash).c_str());
        const int last = dash == std::string::npos ? first : std::atoi(part.substr(dash + 1).c_str());
        for (int i = first; i <= last && i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
    }
    return set;
}

// The calling thread, and the threads and processes it starts from here on, on these cores.
inline void RunOn(const cpu_set_t& cores) { ::sched_setaffinity(0, sizeof cores, &cores); }

// A one-worker nginx in the foreground with its files named after name below dir and the http block's server
// lines given; its process id (the child's, which execs nginx).
inline pid_t StartNginx(const std::string& dir, const std::string& name, const std::string& server)
{
    ::mkdir(dir.c_str(), 0755);
    const std::string conf = dir + "/" + name + ".conf";
    std::ofstream out(conf);
    out << "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " << dir << "/" << name
        << ".error.log;\npid " << dir << "/" << name << ".pid;\nevents { worker_connections 4096; }\nhttp {\n"
        << "  access_log off;\n  client_body_temp_path " << dir << "/" << name << ".body;\n"
        << "  proxy_temp_path " << dir << "/" << name << ".proxy;\n" << server << "}\n";
    out.close();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("nginx", "nginx", "-p", dir.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

inline std::string Env(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The 1, 5 and 15 minute load averages: the machine is shared, so every figure carries it.
inline std::string Load()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// "median (low-high)" of the ratios, two decimals.
inline std::string Spread(std::vector<double> ratios)
{
    if (ratios.empty()) return "-";
    std::sort(ratios.begin(), ratios.end());
    std::ostringstream out;
    out << std::fixed << std::setprecision(2) << ratios[ratios.size() / 2] << "x (" << ratios.front() << "-"
        << ratios.back() << ")";
    return out.str();
}

// The process's CPU time (user and kernel, every thread) in seconds; with kernel, its kernel part too.
inline double CPUSeconds(pid_t pid, double* kernel = nullptr)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    const double perSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
        if (i == 15 && kernel) *kernel = std::atof(field.c_str()) / perSecond;
        if (i == 15) break;
    }
    return ticks / perSecond;
}

// Waits (up to 300 s) until the process uses under a tenth of a core over half a second, so that a round does
// not share the core with work left from before it (a relay's start-up, a report forwarder's compression).
// The seconds waited.
inline double WaitUntilQuiet(pid_t pid)
{
    const auto start = std::chrono::steady_clock::now();
    const auto waited = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    while (waited() < 300) {
        const double before = CPUSeconds(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (CPUSeconds(pid) - before < 0.05) break;
    }
    return waited();
}

// Reports that compress the way real ones do (text with repeats), not as well as a run of one byte.
inline std::string ReportOf(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    static const char* words[] = {"<Answer>", "true", "false", "C:\\Program Files\\", "10.0.19045", "<Property>",
                                  "installed", "KB5031356", "</Answer>\n", "x86_64", "12.3.4", "ok"};
    std::string out;
    while (out.size() < size) out += words[random() % 12];
    out.resize(size);
    return out;
}

// A keep-alive TCP connection to 127.0.0.1:port from 127.0.0.(2 + index % 250), with no Nagle delay: a client the
// relay takes for another computer. -1 when the connection fails.
inline int ConnectFrom(int index, uint16_t port)
{
    const std::string from = "127.0.0." + std::to_string(2 + index % 250);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

inline bool SendAll(int fd, const std::string& text)
{
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

enum class Answer { ok, notOK, closed };

// Reads one answer (its head and a Content-Length body) off the connection; bytes past it stay in pending.
// ok for a 200, notOK for another status, closed when the connection ends first.
inline Answer ReadAnswer(int fd, std::string& pending, std::vector<char>& buffer)
{
    for (;;) {
        const std::size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::size_t length = 0;
            const std::size_t field = pending.find("Content-Length:");
            if (field != std::string::npos && field < end) length = std::stoul(pending.substr(field + 15));
            if (pending.size() >= end + 4 + length) {
                const bool ok = pending.compare(0, 12, "HTTP/1.1 200") == 0;
                pending.erase(0, end + 4 + length);
                return ok ? Answer::ok : Answer::notOK;
            }
        }
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) return Answer::closed;
        pending.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// The request of a registration client: a RegisterMe with a body of its own, or the relay's own "Version".
inline std::string RegistrationRequest(int index, int i, bool versionOnly)
{
    const std::string query = versionOnly ? std::string("RequestType=Version")
                                          : "RequestType=RegisterMe&Body=" + std::to_string(100000 + index * 100000 + i);
    return "GET /cgi-bin/qvtrennavar/ClientRegister.exe?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

inline std::string ReportHead(std::size_t size)
{
    return "POST /cgi-bin/qvtrennavar/PostResults.exe HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(size) + "\r\n\r\n";
}

}  // namespace benchcores
