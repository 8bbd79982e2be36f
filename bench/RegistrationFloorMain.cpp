// Registrations through the relay beside their floor on the same core: a bare libcurl loop forwarding the GET the
// relay forwards (its target and fields as the stub parent recorded them) to the same stub parent, plus the
// relay's own answer to a "Version" request (the request-thread road with no forwarding). A registration cannot
// cost the core less than one transfer and one such road, so the floor's rate is 1 / (the sum of the two costs).
// Rounds alternate: relay registrations, relay version requests, the libcurl loop; each pair prints the three
// rates, the CPU a request, and the relay's rate over the floor's.
//
// Usage: kiv_registration_floor_bench [clients] [requests per client] [pairs]
// KIV_BENCH_SERVER_CPUS (a taskset list, e.g. "14") holds every thread of the relay and of the libcurl loop,
// KIV_BENCH_CLIENT_CPUS the clients and the stub parent (both: every core when unset). KIV_BENCH_FLOOR_THREADS:
// the loop's threads (default: as many as the clients, the concurrency the relay forwards).

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "BenchCores.h"
#include "e2e/RelayUnderTest.h"
#include "registration/StubParent.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ParentAnswer()
{
    return stubparent::Response(200, "OK", "Success\r\n4242\r\n1\r\n52311\r\n0\r\n",
                                {{"x-tavrix-clientregister-status", "Success"},
                                 {"x-tavrix-itclient-computerid", "4242,1,52311,0"}});
}

// One keep-alive client from its own address: RegisterMe requests, or the relay's own "Version" ones.
void Client(int index, uint16_t port, int requests, bool versionOnly, std::atomic<long>& answered,
            std::atomic<int>& failures)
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
        ++failures;
        ::close(fd);
        return;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string pending;
    char buffer[65536];
    for (int i = 0; i < requests; ++i) {
        const std::string body = std::to_string(100000 + index * 100000 + i);
        const std::string query =
            versionOnly ? std::string("RequestType=Version") : "RequestType=RegisterMe&Body=" + body;
        const std::string request =
            "GET /cgi-bin/qvtrennavar/ClientRegister.exe?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ++failures;
            break;
        }
        for (;;) {
            const std::size_t end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t length = 0;
                const std::size_t field = pending.find("Content-Length:");
                if (field != std::string::npos && field < end) length = std::stoul(pending.substr(field + 15));
                if (pending.size() >= end + 4 + length) {
                    if (pending.compare(0, 12, "HTTP/1.1 200") != 0) ++failures;
                    pending.erase(0, end + 4 + length);
                    break;
                }
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ++failures;
                ::close(fd);
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        ++answered;
    }
    ::close(fd);
}

// The CPU seconds a process has used (all its threads, user and system).
double CPUSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
        if (i == 15) break;
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ThreadCPUSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

struct Round {
    double rate = 0;           // requests a second
    double cpuMicroseconds = 0;  // of the server core's work, a request
    int failures = 0;
};

Round Relay(const e2e::RelayUnderTest& relay, int clients, int requests, bool versionOnly)
{
    std::atomic<long> answered{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    const double cpuBefore = CPUSeconds(relay.Pid());
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] { Client(i, relay.Port(), requests, versionOnly, answered, failures); });
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Round round;
    round.rate = answered / seconds;
    round.cpuMicroseconds = answered ? (CPUSeconds(relay.Pid()) - cpuBefore) * 1e6 / answered : 0;
    round.failures = failures;
    return round;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The bare forwarding loop: each thread one keep-alive easy handle on the server cores, the same GET again and
// again, the answer read and dropped.
Round Floor(const cpu_set_t& cores, const std::string& url, const std::vector<std::string>& fields, int threads,
            int requests)
{
    std::atomic<long> done{0};
    std::atomic<int> failures{0};
    std::atomic<double> cpu{0};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            benchcores::RunOn(cores);
            const double cpuBefore = ThreadCPUSeconds();
            CURL* easy = ::curl_easy_init();
            curl_slist* head = nullptr;
            for (const std::string& field : fields) head = ::curl_slist_append(head, field.c_str());
            ::curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            ::curl_easy_setopt(easy, CURLOPT_HTTPHEADER, head);
            ::curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            ::curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
            ::curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            ::curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
            ::curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Discard);
            for (int i = 0; i < requests; ++i) {
                long status = 0;
                if (::curl_easy_perform(easy) != CURLE_OK ||
                    ::curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
                    ++failures;
                else
                    ++done;
            }
            ::curl_easy_cleanup(easy);
            ::curl_slist_free_all(head);
            const double used = ThreadCPUSeconds() - cpuBefore;
            double seen = cpu.load();
            while (!cpu.compare_exchange_weak(seen, seen + used)) {
            }
        });
    for (auto& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Round round;
    round.rate = done / seconds;
    round.cpuMicroseconds = done ? cpu * 1e6 / done : 0;
    round.failures = failures;
    return round;
}

}  // namespace

int main(int argc, char** argv)
{
    const int clients = argc > 1 ? std::atoi(argv[1]) : 32;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 500;
    const int pairs = argc > 3 ? std::atoi(argv[3]) : 3;
    const int floorThreads = std::atoi(benchcores::Env("KIV_BENCH_FLOOR_THREADS", std::to_string(clients)).c_str());
    const std::string binary = benchcores::Env("KIV_BINARY_DIR", KIV_BINARY_DIR);
    const std::string source = benchcores::Env("KIV_SOURCE_DIR", KIV_SOURCE_DIR);
    const std::string serverList = benchcores::Env("KIV_BENCH_SERVER_CPUS", "");
    const std::string clientList = benchcores::Env("KIV_BENCH_CLIENT_CPUS", "");
    const cpu_set_t serverCores = benchcores::Cores(serverList);
    const cpu_set_t clientCores = benchcores::Cores(clientList);
    ::curl_global_init(CURL_GLOBAL_DEFAULT);
    benchcores::RunOn(clientCores);
    stubparent::StubParent parent([](const stubparent::Message&) { return ParentAnswer(); });

    e2e::RelayUnderTest relay("bench", binary, source);
    relay.SetClient("_Trennavar Server_ClientRegister_ParentRelayURL",
                    parent.URL("/cgi-bin/qvtrennavar/clientregister.exe"));
    relay.SetComputerID(1000);
    benchcores::RunOn(serverCores);
    const bool started = relay.Start();
    benchcores::RunOn(clientCores);
    if (!started) {
        std::cerr << relay.Failure() << "\n";
        return 1;
    }

    // One registration through the relay: the GET it forwards is the one the floor repeats.
    Relay(relay, 1, 1, false);
    const std::vector<stubparent::Message> seen = parent.Requests();
    if (seen.empty()) {
        std::cerr << "the relay forwarded nothing\n" << relay.LogTail();
        return 1;
    }
    const stubparent::Message& forwarded = seen.back();
    const std::string url = "http://127.0.0.1:" + std::to_string(parent.Port()) + forwarded.Target();
    std::vector<std::string> fields{"Accept:"};  // none unless the relay sent one
    for (const auto& field : forwarded.fields)
        if (field.first != "Host" && field.first != "host") fields.push_back(field.first + ": " + field.second);
    std::cout << "server cores " << (serverList.empty() ? "all" : serverList) << ", clients and stub on "
              << (clientList.empty() ? "all" : clientList) << "; " << clients << " clients x " << requests
              << ", floor " << floorThreads << " libcurl threads; load " << benchcores::Load() << "\n"
              << "forwarded: " << forwarded.startLine << "\n";

    std::vector<double> ratios, cpuRatios;
    for (int pair = 0; pair < pairs; ++pair) {
        const Round registration = Relay(relay, clients, requests, false);
        const Round version = Relay(relay, clients, requests, true);
        const Round transfer = Floor(serverCores, url, fields, floorThreads, requests);
        // The floor's cost of a registration: one transfer and one request-thread road, on the one core.
        const double floorRate = 1e6 / (1e6 / transfer.rate + 1e6 / version.rate);
        const double floorCPU = transfer.cpuMicroseconds + version.cpuMicroseconds;
        ratios.push_back(registration.rate / floorRate);
        cpuRatios.push_back(floorCPU / registration.cpuMicroseconds);
        std::cout << std::fixed << std::setprecision(0) << "pair " << pair + 1 << ": relay " << registration.rate
                  << " registrations/s (CPU " << registration.cpuMicroseconds << " us); version " << version.rate
                  << "/s (" << version.cpuMicroseconds << " us); libcurl " << transfer.rate << " transfers/s ("
                  << transfer.cpuMicroseconds << " us); floor " << floorRate << "/s (" << floorCPU
                  << " us); relay/floor " << std::setprecision(2) << ratios.back() << "x, floor CPU/relay CPU "
                  << cpuRatios.back() << "x; failures " << registration.failures + version.failures + transfer.failures
                  << "; load " << benchcores::Load() << std::endl;
    }
    relay.Stop();
    std::cout << "relay/floor over " << pairs << " pairs: registrations/s " << benchcores::Spread(ratios)
              << ", CPU a registration (floor/relay) " << benchcores::Spread(cpuRatios) << std::endl;
    ::curl_global_cleanup();
    return 0;
}
