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
// the loop's threads (default: as many as the clients, the concurrency the relay forwards). KIV_BENCH_ANCHOR_DIR
// names the folder of another KIVRelay (an earlier build, with its lib/), on the same core and measured in each
// pair beside the relay built; with KIV_BENCH_ANCHOR_VERSION=1 that relay takes "Version" requests instead
// (registration-instructions.sh counts the floor's request-thread road so). KIV_BENCH_FLOOR_TARGET=1 gives the
// loop's libcurl the origin as its URL and the path and query as the request target, as the relay's sender does
// (libcurl then copies the target whole instead of formatting it a byte at a time). KIV_BENCH_FLOOR_TOGETHER=1
// also measures the floor's two parts running at once on the core, after each pair's rounds (Together).

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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

// One keep-alive client from its own address: RegisterMe requests, or the relay's own "Version" ones.
void Client(int index, uint16_t port, int requests, bool versionOnly, std::atomic<long>& answered,
            std::atomic<int>& failures, const std::atomic<bool>* stop)
{
    const int fd = benchcores::ConnectFrom(index, port);
    if (fd < 0) {
        ++failures;
        return;
    }
    std::string pending;
    std::vector<char> buffer(65536);
    for (int i = 0; i < requests && !(stop && stop->load()); ++i) {
        if (!benchcores::SendAll(fd, benchcores::RegistrationRequest(index, i, versionOnly))) {
            ++failures;
            break;
        }
        const benchcores::Answer answer = benchcores::ReadAnswer(fd, pending, buffer);
        if (answer == benchcores::Answer::closed) {
            ++failures;
            break;
        }
        if (answer == benchcores::Answer::notOK) ++failures;
        ++answered;
    }
    ::close(fd);
}

double ThreadCPUSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// The calling thread's time in the kernel so far.
double ThreadKernelSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
}

void AddTo(std::atomic<double>& sum, double value)
{
    double seen = sum.load();
    while (!sum.compare_exchange_weak(seen, seen + value)) {
    }
}

struct Round {
    double rate = 0;           // requests a second
    double cpuMicroseconds = 0;  // of the server core's work, a request
    double kernelMicroseconds = 0;  // the part of it in the kernel
    int failures = 0;
};

// stop: when set, the clients end early (each after its answer in progress).
Round Relay(const e2e::RelayUnderTest& relay, int clients, int requests, bool versionOnly,
            const std::atomic<bool>* stop = nullptr)
{
    std::atomic<long> answered{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    double kernelBefore = 0;
    const double cpuBefore = benchcores::CPUSeconds(relay.Pid(), &kernelBefore);
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] { Client(i, relay.Port(), requests, versionOnly, answered, failures, stop); });
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Round round;
    round.rate = answered / seconds;
    double kernel = 0;
    const double cpu = benchcores::CPUSeconds(relay.Pid(), &kernel);
    round.cpuMicroseconds = answered ? (cpu - cpuBefore) * 1e6 / answered : 0;
    round.kernelMicroseconds = answered ? (kernel - kernelBefore) * 1e6 / answered : 0;
    round.failures = failures;
    return round;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The bare forwarding loop: each thread one keep-alive easy handle on the server cores, the same GET again and
// again, the answer read and dropped.
Round Floor(const cpu_set_t& cores, const std::string& url, const std::string& target,
            const std::vector<std::string>& fields, int threads, int requests,
            const std::atomic<bool>* stop = nullptr)
{
    std::atomic<long> done{0};
    std::atomic<int> failures{0};
    std::atomic<double> cpu{0}, kernel{0};
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            benchcores::RunOn(cores);
            const double cpuBefore = ThreadCPUSeconds();
            const double kernelBefore = ThreadKernelSeconds();
            CURL* easy = ::curl_easy_init();
            curl_slist* head = nullptr;
            for (const std::string& field : fields) head = ::curl_slist_append(head, field.c_str());
            ::curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            if (!target.empty()) ::curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, target.c_str());
            ::curl_easy_setopt(easy, CURLOPT_HTTPHEADER, head);
            ::curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            ::curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
            ::curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
            ::curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
            ::curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Discard);
            for (int i = 0; i < requests && !(stop && stop->load()); ++i) {
                long status = 0;
                if (::curl_easy_perform(easy) != CURLE_OK ||
                    ::curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
                    ++failures;
                else
                    ++done;
            }
            ::curl_easy_cleanup(easy);
            ::curl_slist_free_all(head);
            AddTo(cpu, ThreadCPUSeconds() - cpuBefore);
            AddTo(kernel, ThreadKernelSeconds() - kernelBefore);
        });
    for (auto& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Round round;
    round.rate = done / seconds;
    round.cpuMicroseconds = done ? cpu * 1e6 / done : 0;
    round.kernelMicroseconds = done ? kernel * 1e6 / done : 0;
    round.failures = failures;
    return round;
}

// The floor's two parts at once on the core: the loop's transfers beside the relay's "Version" answers, each
// side ending as soon as the other has done its count, so that the two overlap throughout. The core then holds
// in flight what registrations hold (a client's connection and a parent's a registration), which the separate
// rounds, each with half of it, do not. Gives the floor's CPU a registration (the two CPU costs added) and, as
// the core is saturated, the rate that CPU allows.
Round Together(const e2e::RelayUnderTest& relay, const cpu_set_t& cores, const std::string& url,
               const std::string& target, const std::vector<std::string>& fields, int clients, int threads,
               int requests)
{
    std::atomic<bool> stop{false};
    Round transfer;
    std::thread loop([&] {
        transfer = Floor(cores, url, target, fields, threads, requests, &stop);
        stop = true;
    });
    const Round version = Relay(relay, clients, requests, true, &stop);
    stop = true;
    loop.join();
    Round floor;
    floor.cpuMicroseconds = transfer.cpuMicroseconds + version.cpuMicroseconds;
    floor.kernelMicroseconds = transfer.kernelMicroseconds + version.kernelMicroseconds;
    floor.rate = floor.cpuMicroseconds > 0 ? 1e6 / floor.cpuMicroseconds : 0;
    floor.failures = transfer.failures + version.failures;
    return floor;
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
    const std::string anchorDir = benchcores::Env("KIV_BENCH_ANCHOR_DIR", "");
    const bool anchorVersion = benchcores::Env("KIV_BENCH_ANCHOR_VERSION", "0") == "1";
    std::unique_ptr<e2e::RelayUnderTest> anchor;
    if (!anchorDir.empty()) {
        anchor = std::make_unique<e2e::RelayUnderTest>("anchor", anchorDir, source);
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
        Relay(*anchor, 1, 1, anchorVersion);
    }

    // One registration through the relay: the GET it forwards is the one the floor repeats.
    Relay(relay, 1, 1, false);
    const std::vector<stubparent::Message> seen = parent.Requests();
    if (seen.empty()) {
        std::cerr << "the relay forwarded nothing\n" << relay.LogTail();
        return 1;
    }
    const stubparent::Message& forwarded = seen.back();
    const std::string origin = "http://127.0.0.1:" + std::to_string(parent.Port());
    const bool targetApart = benchcores::Env("KIV_BENCH_FLOOR_TARGET", "0") == "1";
    const bool together = benchcores::Env("KIV_BENCH_FLOOR_TOGETHER", "0") == "1";
    const std::string url = targetApart ? origin + "/" : origin + forwarded.Target();
    const std::string target = targetApart ? forwarded.Target() : std::string();
    std::vector<std::string> fields{"Accept:"};  // none unless the relay sent one
    for (const auto& field : forwarded.fields)
        if (field.first != "Host" && field.first != "host") fields.push_back(field.first + ": " + field.second);
    std::cout << "server cores " << (serverList.empty() ? "all" : serverList) << ", clients and stub on "
              << (clientList.empty() ? "all" : clientList) << "; " << clients << " clients x " << requests
              << ", floor " << floorThreads << " libcurl threads" << (targetApart ? " (target apart)" : "")
              << "; load " << benchcores::Load() << "\n"
              << "forwarded: " << forwarded.startLine << "\n";

    // A relay's start-up goes on in libcrypto for a second or two after it first answers: the first pair's
    // rounds must not share the core with it.
    benchcores::WaitUntilQuiet(relay.Pid());
    if (anchor) benchcores::WaitUntilQuiet(anchor->Pid());

    std::vector<double> ratios, cpuRatios, anchorRatios, anchorCPURatios, overAnchor, cpuOverAnchor, togetherRatios;
    for (int pair = 0; pair < pairs; ++pair) {
        // The earlier build goes first in every other pair: neither build always follows the floor's round.
        Round earlier;
        const bool anchorFirst = anchor && pair % 2 == 1;
        if (anchorFirst) earlier = Relay(*anchor, clients, requests, anchorVersion);
        const Round registration = Relay(relay, clients, requests, false);
        const Round version = Relay(relay, clients, requests, true);
        const Round transfer = Floor(serverCores, url, target, fields, floorThreads, requests);
        // The floor's cost of a registration: one transfer and one request-thread road, on the one core.
        const double floorRate = 1e6 / (1e6 / transfer.rate + 1e6 / version.rate);
        const double floorCPU = transfer.cpuMicroseconds + version.cpuMicroseconds;
        ratios.push_back(registration.rate / floorRate);
        cpuRatios.push_back(floorCPU / registration.cpuMicroseconds);
        if (anchor) {
            if (!anchorFirst) earlier = Relay(*anchor, clients, requests, anchorVersion);
            anchorRatios.push_back(earlier.rate / floorRate);
            anchorCPURatios.push_back(floorCPU / earlier.cpuMicroseconds);
            overAnchor.push_back(registration.rate / earlier.rate);
            cpuOverAnchor.push_back(registration.cpuMicroseconds / earlier.cpuMicroseconds);
            std::cout << std::fixed << std::setprecision(0) << "pair " << pair + 1 << ": anchor " << earlier.rate
                      << " registrations/s (CPU " << earlier.cpuMicroseconds << " us, kernel "
                      << earlier.kernelMicroseconds << "); anchor/floor "
                      << std::setprecision(2) << anchorRatios.back() << "x, floor CPU/anchor CPU "
                      << anchorCPURatios.back() << "x; relay/anchor " << overAnchor.back() << "x, CPU "
                      << cpuOverAnchor.back() << "x; failures " << earlier.failures << std::endl;
        }
        std::cout << std::fixed << std::setprecision(0) << "pair " << pair + 1 << ": relay " << registration.rate
                  << " registrations/s (CPU " << registration.cpuMicroseconds << " us, kernel "
                  << registration.kernelMicroseconds << "); version " << version.rate << "/s ("
                  << version.cpuMicroseconds << " us, kernel " << version.kernelMicroseconds << "); libcurl "
                  << transfer.rate << " transfers/s (" << transfer.cpuMicroseconds << " us, kernel "
                  << transfer.kernelMicroseconds << "); floor " << floorRate << "/s (" << floorCPU << " us, kernel "
                  << transfer.kernelMicroseconds + version.kernelMicroseconds << "); relay/floor "
                  << std::setprecision(2) << ratios.back() << "x, floor CPU/relay CPU " << cpuRatios.back()
                  << "x; failures " << registration.failures + version.failures + transfer.failures
                  << "; load " << benchcores::Load() << std::endl;
        if (together) {
            const Round both = Together(relay, serverCores, url, target, fields, clients, floorThreads, requests);
            togetherRatios.push_back(both.cpuMicroseconds / registration.cpuMicroseconds);
            std::cout << std::fixed << std::setprecision(0) << "pair " << pair + 1 << ": floor together "
                      << both.rate << "/s (" << both.cpuMicroseconds << " us, kernel " << both.kernelMicroseconds
                      << "); floor CPU/relay CPU "
                      << std::setprecision(2) << togetherRatios.back() << "x; failures " << both.failures
                      << std::endl;
        }
    }
    relay.Stop();
    if (anchor) anchor->Stop();
    std::cout << "relay/floor over " << pairs << " pairs: registrations/s " << benchcores::Spread(ratios)
              << ", CPU a registration (floor/relay) " << benchcores::Spread(cpuRatios) << std::endl;
    if (together)
        std::cout << "relay/floor together over " << pairs << " pairs: CPU a registration (floor/relay) "
                  << benchcores::Spread(togetherRatios) << std::endl;
    if (anchor)
        std::cout << "anchor/floor over " << pairs << " pairs: registrations/s " << benchcores::Spread(anchorRatios)
                  << ", CPU a registration (floor/anchor) " << benchcores::Spread(anchorCPURatios)
                  << "; relay/anchor registrations/s " << benchcores::Spread(overAnchor) << ", CPU a registration "
                  << benchcores::Spread(cpuOverAnchor) << std::endl;
    ::curl_global_cleanup();
    return 0;
}
