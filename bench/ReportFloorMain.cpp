// Posted reports through the relay beside the durable-write floor of the file system its data folder is on: a
// bare loop of what must happen before a report is answered (create, write the report, fsync, close, rename into
// one directory, fsync that directory) from as many writer threads as there are clients, on the relay's own core.
// Reports of 1 KiB and 10 MiB from 1 and 8 keep-alive clients; the parent is nginx answering 200 "1". Each row is
// alternating pairs (the floor once the relay's core is quiet again, then the relay), with the rates, their
// ratio, and the load beside them.
//
// Usage: kiv_report_floor_bench [seconds per round] [pairs]
// KIV_BENCH_SERVER_CPUS (a taskset list, e.g. "14") holds every thread of the relay and of the floor's writers,
// KIV_BENCH_CLIENT_CPUS the clients and the parent nginx (both: every core when unset).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchCores.h"
#include "e2e/RelayUnderTest.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// One keep-alive client posting the report again and again until the deadline; counts the 200s.
void Client(int index, uint16_t port, const std::string& report, Clock::time_point until, std::atomic<long>& answered,
            std::atomic<long>& failures)
{
    const int fd = benchcores::ConnectFrom(index, port);
    if (fd < 0) {
        ++failures;
        return;
    }
    const std::string head = benchcores::ReportHead(report.size());
    std::string pending;
    std::vector<char> buffer(65536);
    while (Clock::now() < until) {
        if (!benchcores::SendAll(fd, head) || !benchcores::SendAll(fd, report)) {
            ++failures;
            break;
        }
        const benchcores::Answer answer = benchcores::ReadAnswer(fd, pending, buffer);
        if (answer == benchcores::Answer::closed) {
            ++failures;
            break;
        }
        if (answer == benchcores::Answer::ok)
            ++answered;
        else
            ++failures;
    }
    ::close(fd);
}

struct Round {
    double rate = 0;  // reports a second
    long failures = 0;
};

Round Relay(uint16_t port, int clients, const std::string& report, double seconds)
{
    std::atomic<long> answered{0}, failures{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto until = start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] { Client(i, port, report, until, answered, failures); });
    for (auto& thread : threads) thread.join();
    return Round{answered / Seconds(start), failures};
}

// The bare durable write from that many writers on the server cores, in a scratch directory beside the relay's
// data; each writer makes its temporary files in a directory of its own and renames them into the shared one. A
// writer removes its report before last once the next is in place, as the relay's forwarder removes what it sent:
// the disk is shared, and 10 MiB rounds would otherwise fill gigabytes of it. With earlyWriteback, the report is
// written a MiB at a time and each MiB's writeback started at once (as a server writing a body as it arrives
// can), so that the fsync waits for the last MiB only.
Round Floor(const cpu_set_t& cores, const std::string& parent, int writers, const std::string& report, double seconds,
            bool earlyWriteback)
{
    const std::string dir = parent + "/floor";
    ::mkdir(dir.c_str(), 0750);
    std::atomic<long> done{0}, failures{0};
    const auto start = Clock::now();
    const auto until = start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    std::vector<std::thread> workers;
    for (int t = 0; t < writers; ++t)
        workers.emplace_back([&, t] {
            benchcores::RunOn(cores);
            const std::string own = dir + "/t" + std::to_string(t);
            ::mkdir(own.c_str(), 0750);
            const int directory = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            std::string previous;
            for (long i = 0; Clock::now() < until; ++i) {
                const std::string temporary = own + "/r" + std::to_string(i);
                const std::string final = dir + "/" + std::to_string(t) + "-" + std::to_string(i);
                if (!previous.empty()) ::unlink(previous.c_str());
                previous = final;
                const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                bool ok = fd >= 0;
                const std::size_t piece = earlyWriteback ? 1048576 : report.size();
                for (std::size_t at = 0; ok && at < report.size();) {
                    const std::size_t size = std::min(piece, report.size() - at);
                    for (std::size_t written = 0; ok && written < size;) {
                        const ssize_t n = ::write(fd, report.data() + at + written, size - written);
                        ok = n > 0;
                        if (ok) written += static_cast<std::size_t>(n);
                    }
                    if (ok && earlyWriteback)
                        ::sync_file_range(fd, static_cast<off64_t>(at), static_cast<off64_t>(size),
                                          SYNC_FILE_RANGE_WRITE);
                    at += size;
                }
                ok = ok && ::fsync(fd) == 0;
                if (fd >= 0) ok = ::close(fd) == 0 && ok;
                ok = ok && ::rename(temporary.c_str(), final.c_str()) == 0 && ::fsync(directory) == 0;
                if (!ok) {
                    ++failures;
                    break;
                }
                ++done;
            }
            ::close(directory);
        });
    for (auto& worker : workers) worker.join();
    const Round round{done / Seconds(start), failures};
    std::system(("rm -rf '" + dir + "'").c_str());
    return round;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3;
    const int pairs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    const std::string binary = benchcores::Env("KIV_BINARY_DIR", KIV_BINARY_DIR);
    const std::string source = benchcores::Env("KIV_SOURCE_DIR", KIV_SOURCE_DIR);
    const std::string serverList = benchcores::Env("KIV_BENCH_SERVER_CPUS", "");
    const std::string clientList = benchcores::Env("KIV_BENCH_CLIENT_CPUS", "");
    const cpu_set_t serverCores = benchcores::Cores(serverList);
    const cpu_set_t clientCores = benchcores::Cores(clientList);
    benchcores::RunOn(clientCores);
    std::string scratchTemplate = benchcores::Env("TMPDIR", "/tmp") + "/kivreportfloor.XXXXXX";
    const std::string scratch = ::mkdtemp(&scratchTemplate[0]);

    const uint16_t parentPort = e2e::FreePort();
    const pid_t parent = benchcores::StartNginx(scratch, "parent",
                                                "  server { listen 127.0.0.1:" + std::to_string(parentPort) +
                                                    "; keepalive_requests 1000000; client_max_body_size 0;\n"
                                                    "    location / { add_header x-tavrix-itclient-status 1; "
                                                    "return 200 \"1\"; } }\n");
    if (!e2e::WaitForListener(parentPort, 10)) {
        std::cerr << "nginx did not start\n";
        return 1;
    }
    e2e::RelayUnderTest relay("bench", binary, source);
    relay.SetClient("_KIVRelay_PostResults_ParentRelayURL",
                    "http://127.0.0.1:" + std::to_string(parentPort) + "/cgi-bin/qvtrennavar/PostResults.exe");
    relay.SetClient("_KIVRelay_PostResults_ResultTimeLimit", "1");
    relay.SetClient("_KIVRelay_PostResults_ResultSizeLimit", "67108864");
    // Room for the backlog of a 10 MiB round: the default forwarding buffer refuses most of it with 503.
    relay.SetServer("PostResults", "BufferDirectoryMaxSize", "4000000000");
    benchcores::RunOn(serverCores);
    const bool started = relay.Start();
    benchcores::RunOn(clientCores);
    if (!started) {
        std::cerr << relay.Failure() << "\n";
        return 1;
    }
    std::cout << "server cores " << (serverList.empty() ? "all" : serverList) << ", clients and parent on "
              << (clientList.empty() ? "all" : clientList) << "; data folder " << relay.Storage() << "; " << seconds
              << " s rounds, " << pairs << " pairs a row; load " << benchcores::Load() << "\n\n"
              << "| Report, clients | KIVRelay reports/s | durable floor reports/s | Ratio | Pairs' ratios "
              << "| floor, writeback each MiB | Pairs' ratios to it | Load |\n"
              << "|---|---|---|---|---|---|---|---|\n";
    Relay(relay.Port(), 8, benchcores::ReportOf(1024, 9), 1);  // warm-up: the relay's start-up work is over

    const std::string small = benchcores::ReportOf(1024, 1);
    const std::string large = benchcores::ReportOf(10 * 1048576, 2);
    for (const std::string* report : {&small, &large}) {
        for (const int clients : {1, 8}) {
            const bool isLarge = report == &large;
            std::vector<double> ratios, earlyRatios;
            double ours = 0, floor = 0, early = 0;
            long relayFailures = 0, floorFailures = 0;
            for (int pair = 0; pair < pairs; ++pair) {
                // The relay's forwarder compresses and sends the last round's reports on the same core.
                benchcores::WaitUntilQuiet(relay.Pid());
                const Round b = Floor(serverCores, relay.Storage(), clients, *report, seconds, false);
                const Round c =
                    isLarge ? Floor(serverCores, relay.Storage(), clients, *report, seconds, true) : Round{};
                const Round a = Relay(relay.Port(), clients, *report, seconds);
                ratios.push_back(b.rate > 0 ? a.rate / b.rate : 0);
                if (isLarge) earlyRatios.push_back(c.rate > 0 ? a.rate / c.rate : 0);
                ours += a.rate / pairs;
                floor += b.rate / pairs;
                early += c.rate / pairs;
                relayFailures += a.failures;
                floorFailures += b.failures + c.failures;
            }
            std::cout << "| " << (report == &small ? "1 KiB" : "10 MiB") << ", " << clients << " | " << std::fixed
                      << std::setprecision(1) << ours << " | " << floor << " | " << std::setprecision(2)
                      << (floor > 0 ? ours / floor : 0) << " | " << benchcores::Spread(ratios) << " | ";
            if (isLarge)
                std::cout << std::setprecision(1) << early << " | " << benchcores::Spread(earlyRatios) << " | ";
            else
                std::cout << "- | - | ";
            std::cout << benchcores::Load() << " |";
            if (relayFailures || floorFailures)
                std::cout << " failures: relay " << relayFailures << ", floor " << floorFailures << " |";
            std::cout << std::endl;
        }
    }
    relay.Stop();
    ::kill(parent, SIGTERM);
    ::waitpid(parent, nullptr, 0);
    std::system(("rm -rf '" + scratch + "'").c_str());
    return 0;
}
