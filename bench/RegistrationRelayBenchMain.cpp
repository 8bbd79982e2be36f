// Registrations per second through the relay: RegisterMe requests from many client addresses (127.0.0.2 and
// up), one keep-alive connection each, to a stub parent that answers at once. The same load goes to the stub
// directly (the cost of forwarding is the difference) and through nginx proxying to the stub, a forwarding
// proxy a user might put there. Prints the rate, the 99th percentile latency and the server's CPU time a request
// of each; the relay and nginx run side by side and are measured in alternating pairs.
//
// Usage: kiv_registration_relay_bench [clients] [requests per client] [pairs]
// KIV_BENCH_SERVER_CPUS (e.g. "12" or "12,13") pins the relay and nginx to the same cores, KIV_BENCH_CLIENT_CPUS
// the clients and the stub parent to others (both: every core when unset). KIV_BENCH_ANCHOR_DIR names the folder of
// another KIVRelay (an earlier build, with its lib/), measured in each round beside the relay built.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iostream>
#include <memory>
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

// One client: a keep-alive connection from its address; the latency of each request in microseconds.
bool gVersionOnly = false;  // answered by the relay itself: the server's share of the cost

void Client(int index, uint16_t port, int requests, std::vector<double>& latencies, std::atomic<int>& failures)
{
    const int fd = benchcores::ConnectFrom(index, port);
    if (fd < 0) {
        ++failures;
        return;
    }
    std::string pending;
    std::vector<char> buffer(65536);
    for (int i = 0; i < requests; ++i) {
        const auto start = Clock::now();
        if (!benchcores::SendAll(fd, benchcores::RegistrationRequest(index, i, gVersionOnly))) {
            ++failures;
            break;
        }
        const benchcores::Answer answer = benchcores::ReadAnswer(fd, pending, buffer);
        if (answer == benchcores::Answer::closed) {
            ++failures;
            break;
        }
        if (answer == benchcores::Answer::notOK) ++failures;
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
}

struct Result {
    double rate = 0;
    double p99 = 0;
    double cpuPerRequest = 0;  // microseconds of the server's CPU a request
};

Result Measure(const std::string& label, uint16_t port, int clients, int requests, pid_t server = -1)
{
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    const double cpuBefore = server > 0 ? benchcores::CPUSeconds(server) : 0;
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] { Client(i, port, requests, latencies[i], failures); });
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = server > 0 ? benchcores::CPUSeconds(server) - cpuBefore : 0;
    std::vector<double> all;
    for (const auto& one : latencies) all.insert(all.end(), one.begin(), one.end());
    std::sort(all.begin(), all.end());
    const double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    Result result;
    result.rate = all.size() / seconds;
    result.p99 = p99;
    result.cpuPerRequest = all.empty() ? 0 : cpu * 1e6 / all.size();
    std::cout << label << ": " << static_cast<long>(result.rate) << " registrations/s, p99 "
              << static_cast<long>(p99) << " us, " << all.size() << " answered, " << failures << " failures";
    if (server > 0) std::cout << ", server CPU " << static_cast<long>(result.cpuPerRequest) << " us a request";
    std::cout << std::endl;
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const int clients = argc > 1 ? std::atoi(argv[1]) : 32;
    const int requests = argc > 2 ? std::atoi(argv[2]) : 500;
    const int pairs = argc > 3 ? std::atoi(argv[3]) : 3;
    const char* binary = std::getenv("KIV_BINARY_DIR");
    const char* source = std::getenv("KIV_SOURCE_DIR");
    const cpu_set_t serverCores = benchcores::Cores(benchcores::Env("KIV_BENCH_SERVER_CPUS", ""));
    const cpu_set_t clientCores = benchcores::Cores(benchcores::Env("KIV_BENCH_CLIENT_CPUS", ""));
    benchcores::RunOn(clientCores);
    stubparent::StubParent parent([](const stubparent::Message&) { return ParentAnswer(); });
    Measure("stub parent directly", parent.Port(), clients, requests);

    e2e::RelayUnderTest relay("bench", binary ? binary : KIV_BINARY_DIR, source ? source : KIV_SOURCE_DIR);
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
    const char* anchorDir = std::getenv("KIV_BENCH_ANCHOR_DIR");
    std::unique_ptr<e2e::RelayUnderTest> anchor;
    if (anchorDir && *anchorDir) {
        anchor.reset(new e2e::RelayUnderTest("anchor", anchorDir, source ? source : KIV_SOURCE_DIR));
        anchor->SetClient("_Trennavar Server_ClientRegister_ParentRelayURL",
                          parent.URL("/cgi-bin/qvtrennavar/clientregister.exe"));
        anchor->SetComputerID(1000);
        benchcores::RunOn(serverCores);
        const bool anchorStarted = anchor->Start();
        benchcores::RunOn(clientCores);
        if (!anchorStarted) {
            std::cerr << anchor->Failure() << "\n";
            return 1;
        }
    }
    uint16_t nginxPort = 0;
    const int nginxReservation = e2e::ReservePort(nginxPort);
    benchcores::RunOn(serverCores);
    // nginx in the foreground, proxying with keep-alive to the stub.
    const pid_t nginx = benchcores::StartNginx(
        relay.Root(), "nginx",
        "  upstream stub { server 127.0.0.1:" + std::to_string(parent.Port()) + "; keepalive 256; }\n"
        "  server { listen 127.0.0.1:" + std::to_string(nginxPort) + "; keepalive_requests 1000000;\n"
        "    location / { proxy_pass http://stub; proxy_http_version 1.1; proxy_set_header Connection \"\"; } }\n");
    benchcores::RunOn(clientCores);
    const bool nginxUp = e2e::WaitForListener(nginxPort, 10);
    if (!nginxUp) std::cout << "through nginx: nginx did not start\n";

    std::vector<double> rates;
    std::vector<double> tails;
    for (int pair = 0; pair < pairs; ++pair) {
        const Result viaRelay = Measure("through the relay", relay.Port(), clients, requests, relay.Pid());
        if (anchor) {
            const Result viaAnchor =
                Measure("through the anchor relay", anchor->Port(), clients, requests, anchor->Pid());
            std::cout << "pair " << pair + 1 << ": relay/anchor " << viaRelay.rate / viaAnchor.rate
                      << "x registrations/s, CPU a request " << viaRelay.cpuPerRequest / viaAnchor.cpuPerRequest
                      << "x" << std::endl;
        }
        if (!nginxUp) continue;
        const Result viaNginx = Measure("through nginx", nginxPort, clients, requests, nginx);
        rates.push_back(viaRelay.rate / viaNginx.rate);
        tails.push_back(viaRelay.p99 / viaNginx.p99);
        std::cout << "pair " << pair + 1 << ": relay/nginx " << rates.back() << "x registrations/s, p99 "
                  << tails.back() << "x, CPU a request " << viaRelay.cpuPerRequest / viaNginx.cpuPerRequest << "x"
                  << std::endl;
    }
    gVersionOnly = true;
    Measure("relay answering the version request itself", relay.Port(), clients, requests, relay.Pid());
    gVersionOnly = false;
    relay.Stop();
    if (anchor) anchor->Stop();
    if (nginx > 0) {
        ::kill(nginx, SIGTERM);
        ::waitpid(nginx, nullptr, 0);
    }
    ::close(nginxReservation);
    if (!rates.empty()) {
        std::sort(rates.begin(), rates.end());
        std::sort(tails.begin(), tails.end());
        std::cout << "relay/nginx over " << rates.size() << " pairs: " << rates.front() << "-" << rates.back()
                  << "x registrations/s (median " << rates[rates.size() / 2] << "x), p99 " << tails.front() << "-"
                  << tails.back() << "x" << std::endl;
    }
    return 0;
}
