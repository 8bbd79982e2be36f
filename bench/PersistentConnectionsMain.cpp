// Persistent connections held by a running relay, and, beside it, subscribers held by an MQTT broker
// (bench/persistent-connections.sh starts both and seeds the relay's registrations).
//
//   kiv_persistent_bench relay PORT PID OWNER_CERT OWNER_KEY CLIENT_KEY FIRST_CLIENT CLIENTS FIRST_RELAY RELAYS
//   kiv_persistent_bench mqtt PORT PID SUBSCRIBERS
//
// relay: one TLS connection per computer (a certificate naming "ComputerID:<id>", signed by the deployment's
// site owner), each asking to be held ("x-kiv-persistent-header"; child relays also "x-kiv-persistent
// relay-header"); then the relay's resident memory per connection, its CPU time over 5 idle seconds, and the
// time from one "notify" post (a fast question for every computer) to the last connection that received it.
// mqtt: SUBSCRIBERS plain connections subscribed to one topic; the broker's memory per connection, its idle CPU,
// and the time from one publish to the last subscriber that received it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchCores.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

long StatusKiB(int pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// This program's own CPU seconds, all threads.
double OwnCPUSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of each of a process's threads by thread ID, with the thread's name.
struct ThreadTime {
    std::string name;
    double seconds = 0;
};
std::map<int, ThreadTime> ThreadTimes(int pid)
{
    std::map<int, ThreadTime> times;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (!directory) return times;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string skip;
        for (int i = 3; i < 14; ++i) fields >> skip;
        double user = 0, system = 0;
        fields >> user >> system;
        times[std::atoi(entry->d_name)] = {text.substr(open + 1, close - open - 1),
                                           (user + system) / double(sysconf(_SC_CLK_TCK))};
    }
    closedir(directory);
    return times;
}

// The CPU each group of same-named threads spent between the two readings, per connection opened, busiest
// first; the server loop is the busiest single thread outside the handshake threads.
void PrintThreadShares(const std::map<int, ThreadTime>& before, const std::map<int, ThreadTime>& after,
                       size_t connections)
{
    std::map<std::string, std::pair<double, int>> groups;
    std::pair<double, int> loop{0, 0};
    for (const auto& thread : after) {
        const auto earlier = before.find(thread.first);
        const double spent = thread.second.seconds - (earlier == before.end() ? 0 : earlier->second.seconds);
        auto& group = groups[thread.second.name];
        group.first += spent;
        ++group.second;
        if (thread.second.name != "TLSHandshake" && spent > loop.first) loop = {spent, thread.first};
    }
    std::vector<std::pair<double, std::string>> order;
    for (const auto& group : groups) order.emplace_back(group.second.first, group.first);
    std::sort(order.rbegin(), order.rend());
    std::printf("relay: CPU per opening by thread (ms):");
    for (const auto& group : order) {
        if (group.first <= 0) continue;
        std::printf(" %s x%d %.3f;", group.second.c_str(), groups[group.second].second,
                    1000 * group.first / double(connections));
    }
    std::printf(" busiest other thread (%d, the loop) %.3f\n", loop.second, 1000 * loop.first / double(connections));
}

int Connect(const std::string& from, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        throw std::runtime_error("cannot connect from " + from);
    return fd;
}

std::string Source(size_t i) { return "127.0.0." + std::to_string(2 + i % 200); }

template <typename T>
T* Check(T* p, const char* what)
{
    if (!p) throw std::runtime_error(what);
    return p;
}

EVP_PKEY* ReadKey(const std::string& file)
{
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f) throw std::runtime_error("cannot open " + file);
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return Check(key, "cannot read a key");
}

X509* ReadCertificate(const std::string& file)
{
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f) throw std::runtime_error("cannot open " + file);
    X509* certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return Check(certificate, "cannot read a certificate");
}

X509* ComputerCertificate(uint64_t id, X509* owner, EVP_PKEY* ownerKey, EVP_PKEY* key)
{
    X509* c = X509_new();
    X509_set_version(c, 2);
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), id);
    X509_gmtime_adj(X509_getm_notBefore(c), -86400);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400L * 3650);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    const std::string cn = "computer" + std::to_string(id);
    const std::string computer = "ComputerID:" + std::to_string(id);
    const auto add = [name](const char* field, const std::string& value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   -1, -1, 0);
    };
    add("O", "KIV Development");
    add("CN", cn);
    add("name", computer);
    X509_set_issuer_name(c, X509_get_subject_name(owner));
    if (X509_sign(c, ownerKey, EVP_sha256()) == 0) throw std::runtime_error("cannot sign");
    return c;
}

struct Held {
    int fd = -1;
    SSL* ssl = nullptr;
    bool relay = false;
    std::string got;
    bool done = false;
};

// The answer head of a held request; true for a 200.
bool ReadAnswer(Held& h)
{
    std::string head;
    char c;
    while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos) {
        if (SSL_read(h.ssl, &c, 1) != 1) return false;
        head += c;
    }
    return head.compare(0, 12, "HTTP/1.1 200") == 0;
}

// One request to the relay from 127.0.0.1, the answer's status.
int Post(uint16_t port, const std::string& head, const std::string& body)
{
    const int fd = Connect("127.0.0.1", port);
    const std::string request = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    return n > 12 ? std::atoi(buffer + 9) : 0;
}

// Whether the connection holds a whole message: a 25-byte datagram for a client, a relay message (index and
// length, little-endian, then the body) for a child relay.
bool Whole(const Held& h)
{
    if (!h.relay) return h.got.size() >= 25;
    if (h.got.size() < 8) return false;
    uint32_t length = 0;
    for (int i = 7; i >= 4; --i) length = length << 8 | static_cast<unsigned char>(h.got[i]);
    return h.got.size() >= 8 + length;
}

int Relay(char** argv)
{
    const uint16_t port = static_cast<uint16_t>(std::stoi(argv[2]));
    const int pid = std::stoi(argv[3]);
    X509* owner = ReadCertificate(argv[4]);
    EVP_PKEY* ownerKey = ReadKey(argv[5]);
    EVP_PKEY* key = ReadKey(argv[6]);
    const uint64_t firstClient = std::stoull(argv[7]);
    const size_t clients = std::stoul(argv[8]);
    const uint64_t firstRelay = std::stoull(argv[9]);
    const size_t relays = std::stoul(argv[10]);

    SSL_CTX* context = Check(SSL_CTX_new(TLS_client_method()), "SSL_CTX_new");
    {
        // The relay listens before its credentials exist (it generates them at start): one handshake waits for
        // them, so that neither the time nor the CPU below counts their making.
        const int fd = Connect("127.0.0.1", port);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        const bool ready = SSL_connect(ssl) == 1;
        SSL_free(ssl);
        ::close(fd);
        if (!ready) throw std::runtime_error("no TLS handshake with the relay");
    }
    const long rssBefore = StatusKiB(pid, "VmRSS");
    std::vector<Held> held(clients + relays);
    // Each computer's certificate is made (signed) before the clock starts: the time is the relay's.
    std::vector<X509*> certificates(held.size());
    {
        std::vector<std::thread> makers;
        const size_t threads = 16;
        for (size_t t = 0; t < threads; ++t)
            makers.emplace_back([&, t] {
                for (size_t i = t; i < held.size(); i += threads) {
                    const uint64_t id = i >= clients ? firstRelay + (i - clients) : firstClient + i;
                    try {
                        certificates[i] = ComputerCertificate(id, owner, ownerKey, key);
                    } catch (const std::exception&) {
                        certificates[i] = nullptr;
                    }
                }
            });
        for (std::thread& maker : makers) maker.join();
        for (X509* certificate : certificates) Check(certificate, "cannot make a computer's certificate");
    }
    const std::map<int, ThreadTime> threadsBefore = ThreadTimes(pid);
    const double ownBefore = OwnCPUSeconds();
    const Clock::time_point opening = Clock::now();
    // Opened by many threads at once: each handshake waits on the relay's loop, which serves many at a time.
    std::atomic<size_t> refused{0};
    std::atomic<bool> failed{false};
    const auto open = [&](size_t i) {
        Held& h = held[i];
        h.relay = i >= clients;
        const uint64_t id = h.relay ? firstRelay + (i - clients) : firstClient + i;
        X509* certificate = certificates[i];
        h.fd = Connect(Source(i), port);
        h.ssl = SSL_new(context);
        SSL_use_certificate(h.ssl, certificate);
        SSL_use_PrivateKey(h.ssl, key);
        X509_free(certificate);
        SSL_set_fd(h.ssl, h.fd);
        if (SSL_connect(h.ssl) != 1) {
            failed = true;
            return;
        }
        std::string request = "GET /persistent HTTP/1.1\r\nHost: 127.0.0.1\r\nx-kiv-persistent-header: 1\r\n";
        if (h.relay) request += "x-kiv-persistentrelay-header: 1\r\n";
        request += "x-tavrix-itclient-computerid: " + std::to_string(id) + "\r\n\r\n";
        SSL_write(h.ssl, request.data(), static_cast<int>(request.size()));
        if (!ReadAnswer(h)) ++refused;
    };
    // Clients first: child relays count toward MaxNumber when a client is added later.
    const auto openRange = [&](size_t begin, size_t end) {
        std::vector<std::thread> openers;
        const size_t threads = 64;
        for (size_t t = 0; t < threads; ++t)
            openers.emplace_back([&, t] {
                for (size_t i = begin + t; i < end && !failed; i += threads) open(i);
            });
        for (std::thread& opener : openers) opener.join();
    };
    openRange(0, clients);
    openRange(clients, held.size());
    if (failed) throw std::runtime_error("a TLS handshake failed");
    const double openSeconds = Seconds(opening);
    const std::map<int, ThreadTime> threadsOpened = ThreadTimes(pid);
    const double ownOpening = OwnCPUSeconds() - ownBefore;
    if (refused != 0) std::cerr << refused.load() << " of " << held.size() << " connections were refused\n";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssHeld = StatusKiB(pid, "VmRSS");
    const double cpu0 = benchcores::CPUSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double idleCPU = benchcores::CPUSeconds(pid) - cpu0;

    const int poller = epoll_create1(0);
    for (size_t i = 0; i < held.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(poller, EPOLL_CTL_ADD, held[i].fd, &event);
    }
    const std::string json = "{\"queries\":[{\"queryId\":1,\"operatorId\":1,\"queryBody\":\"<Q/>\"}]}";
    uLongf size = compressBound(static_cast<uLong>(json.size()));
    std::string body(size, '\0');
    compress(reinterpret_cast<Bytef*>(&body[0]), &size, reinterpret_cast<const Bytef*>(json.data()), json.size());
    body.resize(size);
    const Clock::time_point posted = Clock::now();
    const int status =
        Post(port, "POST /notify HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: deflate\r\n", body);
    size_t reached = 0;
    double last = 0;
    std::vector<epoll_event> events(1024);
    while (reached < held.size() - refused.load() && Seconds(posted) < 60) {
        const int n = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 1000);
        for (int e = 0; e < n; ++e) {
            Held& h = held[events[e].data.u64];
            char buffer[4096];
            const int got = SSL_read(h.ssl, buffer, sizeof buffer);
            if (got > 0) h.got.append(buffer, static_cast<size_t>(got));
            if (!h.done && Whole(h)) {
                h.done = true;
                ++reached;
                last = Seconds(posted);
            }
        }
    }
    std::printf("relay: %zu clients and %zu child relays held (TLS), opened in %.1f s; notify answered %d\n", clients,
                relays, openSeconds, status);
    PrintThreadShares(threadsBefore, threadsOpened, held.size());
    std::printf("relay: the clients' own CPU per opening (this program): %.3f ms\n",
                1000 * ownOpening / double(held.size()));
    std::printf("relay: resident memory %.1f MiB before, %.1f MiB held: %.2f KiB per connection\n",
                rssBefore / 1024.0, rssHeld / 1024.0, double(rssHeld - rssBefore) / double(held.size()));
    std::printf("relay: CPU over 5 idle seconds %.3f s\n", idleCPU);
    std::printf("relay: %zu of %zu connections reached, the last after %.3f s\n", reached, held.size() - refused.load(),
                last);
    return 0;
}

std::string MQTTLength(size_t n)
{
    std::string out;
    do {
        unsigned char byte = n % 128;
        n /= 128;
        if (n > 0) byte |= 128;
        out += static_cast<char>(byte);
    } while (n > 0);
    return out;
}

std::string MQTTText(const std::string& s) { return std::string{char(s.size() >> 8), char(s.size() & 0xFF)} + s; }

void SendAll(int fd, const std::string& bytes)
{
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("short send");
}

// Reads exactly n bytes (blocking).
std::string ReadExactly(int fd, size_t n)
{
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, &out[got], n - got, 0);
        if (r <= 0) throw std::runtime_error("broker closed");
        got += static_cast<size_t>(r);
    }
    return out;
}

int MQTTConnect(uint16_t port, size_t i)
{
    const int fd = Connect(Source(i), port);
    const std::string variable = MQTTText("MQTT") + std::string{4, 2, 0, 60};
    const std::string payload = MQTTText("kiv" + std::to_string(i));
    SendAll(fd, "\x10" + MQTTLength(variable.size() + payload.size()) + variable + payload);
    if (ReadExactly(fd, 4)[0] != 0x20) throw std::runtime_error("no CONNACK");
    return fd;
}

int MQTT(char** argv)
{
    const uint16_t port = static_cast<uint16_t>(std::stoi(argv[2]));
    const int pid = std::stoi(argv[3]);
    const size_t subscribers = std::stoul(argv[4]);
    const std::string topic = "kiv/all";
    const long rssBefore = StatusKiB(pid, "VmRSS");
    std::vector<int> fds;
    const Clock::time_point opening = Clock::now();
    for (size_t i = 0; i < subscribers; ++i) {
        const int fd = MQTTConnect(port, i);
        const std::string body = std::string{0, 1} + MQTTText(topic) + std::string(1, '\0');
        SendAll(fd, "\x82" + MQTTLength(body.size()) + body);
        if (ReadExactly(fd, 5)[0] != char(0x90)) throw std::runtime_error("no SUBACK");
        fds.push_back(fd);
    }
    const double openSeconds = Seconds(opening);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssHeld = StatusKiB(pid, "VmRSS");
    const double cpu0 = benchcores::CPUSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double idleCPU = benchcores::CPUSeconds(pid) - cpu0;

    const int poller = epoll_create1(0);
    for (size_t i = 0; i < fds.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(poller, EPOLL_CTL_ADD, fds[i], &event);
    }
    // The payload: as long as a client's datagram.
    const std::string message = MQTTText(topic) + std::string(25, 'x');
    const std::string publish = "\x30" + MQTTLength(message.size()) + message;
    std::vector<size_t> got(fds.size(), 0);
    const int publisher = MQTTConnect(port, subscribers);
    const Clock::time_point published = Clock::now();
    SendAll(publisher, publish);
    size_t reached = 0;
    double last = 0;
    std::vector<epoll_event> events(1024);
    while (reached < fds.size() && Seconds(published) < 60) {
        const int n = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 1000);
        for (int e = 0; e < n; ++e) {
            const size_t i = events[e].data.u64;
            char buffer[4096];
            const ssize_t r = ::recv(fds[i], buffer, sizeof buffer, 0);
            if (r <= 0) continue;
            const bool before = got[i] >= publish.size();
            got[i] += static_cast<size_t>(r);
            if (!before && got[i] >= publish.size()) {
                ++reached;
                last = Seconds(published);
            }
        }
    }
    std::printf("mqtt: %zu subscribers held (plain), opened in %.1f s\n", subscribers, openSeconds);
    std::printf("mqtt: resident memory %.1f MiB before, %.1f MiB held: %.2f KiB per connection\n", rssBefore / 1024.0,
                rssHeld / 1024.0, double(rssHeld - rssBefore) / double(subscribers));
    std::printf("mqtt: CPU over 5 idle seconds %.3f s\n", idleCPU);
    std::printf("mqtt: %zu of %zu subscribers reached, the last after %.3f s\n", reached, fds.size(), last);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 11 && std::string(argv[1]) == "relay") return Relay(argv);
        if (argc == 5 && std::string(argv[1]) == "mqtt") return MQTT(argv);
    } catch (const std::exception& e) {
        std::cerr << "kiv_persistent_bench: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: kiv_persistent_bench relay PORT PID OWNER_CERT OWNER_KEY CLIENT_KEY FIRST_CLIENT CLIENTS "
                 "FIRST_RELAY RELAYS\n       kiv_persistent_bench mqtt PORT PID SUBSCRIBERS\n";
    return 2;
}
