// Posted reports through the relay beside nginx as a buffering proxy, both in front of the same fast parent
// (nginx answering 200 "1"): reports/s, MB/s and p99 for 1 KiB and 10 MiB reports from 1 to 64 keep-alive
// clients, with each server's resident memory after every round. Then the relay's drain rate of a backlog
// against its cap (ResultSizeLimit per ResultTimeLimit plus one core's deflate time of that much), and the
// "##SE001" envelope's MB/s beside `openssl smime -encrypt -stream`. Each 1 KiB round is also set beside the
// durable-write floor of this disk: a bare loop of what the relay must do before its 200 (create, write 1 KiB,
// fsync, rename into one directory, fsync that directory) from as many threads, in the relay's storage.
//
// The relay and the peer nginx are pinned to the same cores (KIV_BENCH_SERVER_CORES, default 2,3), the parent
// nginx and the clients to others (KIV_BENCH_CLIENT_CORES, default 4-7); each row is KIV_BENCH_PAIRS (default 2)
// alternating pairs of rounds, relay first, with the best of each side and the range of the pairs' ratios.
//
// Usage: kiv_post_results_bench [seconds per round]
// KIV_BENCH_SMALL_ONLY=1: only the 1 KiB rounds. KIV_BENCH_LARGE_ONLY=1: only the 10 MiB rounds from 1 and 8
// clients. KIV_BENCH_PROBE=command: run it (with KIV_RELAY_PID set) while
// KIV_BENCH_PROBE_CLIENTS (default 64) clients post 1 KiB reports to the relay, in place of the comparison.
// KIV_BENCH_RELAY=dir: the KIVRelay (and lib/) of another build, e.g. an older commit's, in place of this one's.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchCores.h"
#include "core/DataReceiver.h"
#include "crypto/AutoBIO.h"
#include "crypto/InstallCryptoServices.h"
#include "crypto/CryptoFunctions.h"
#include "crypto/OpenSSLInitialization.h"
#include "crypto/X509Certificate.h"
#include "e2e/RelayUnderTest.h"
#include "results/EncryptedFileWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

struct Round {
    double reports = 0, megabytes = 0, p99ms = 0;
    long failures = 0;
};

// One keep-alive client posting the report again and again until the deadline.
void Client(int index, uint16_t port, const std::string& report, Clock::time_point until, std::vector<double>& latencies,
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
        const auto start = Clock::now();
        if (!benchcores::SendAll(fd, head) || !benchcores::SendAll(fd, report)) {
            ++failures;
            break;
        }
        const benchcores::Answer answer = benchcores::ReadAnswer(fd, pending, buffer);
        if (answer == benchcores::Answer::closed) {
            ++failures;
            break;
        }
        if (answer == benchcores::Answer::notOK) ++failures;
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    ::close(fd);
}

Round Measure(uint16_t port, int clients, const std::string& report, double seconds)
{
    std::vector<std::vector<double>> latencies(clients);
    std::atomic<long> failures{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto until = start + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] { Client(i, port, report, until, latencies[i], failures); });
    for (auto& thread : threads) thread.join();
    const double elapsed = Seconds(start);
    std::vector<double> all;
    for (const auto& one : latencies) all.insert(all.end(), one.begin(), one.end());
    std::sort(all.begin(), all.end());
    Round round;
    round.reports = all.size() / elapsed;
    round.megabytes = round.reports * report.size() / 1048576.0;
    round.p99ms = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    round.failures = failures;
    return round;
}

// Reports/s of the bare durable write from that many threads, in a scratch directory of the given file system;
// each thread makes its temporary files in a directory of its own (as the relay spreads its own).
double DurableFloor(const std::string& parent, int threads, double seconds)
{
    const std::string dir = parent + "/floor";
    ::mkdir(dir.c_str(), 0750);
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    const auto until = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            const std::string own = dir + "/t" + std::to_string(t);
            ::mkdir(own.c_str(), 0750);
            const int directory = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            const std::string report = benchcores::ReportOf(1024, 1);
            for (long i = 0; Clock::now() < until; ++i) {
                const std::string temporary = own + "/r" + std::to_string(i);
                const std::string final = dir + "/" + std::to_string(t) + "-" + std::to_string(i);
                const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                const bool ok = fd >= 0 && ::write(fd, report.data(), report.size()) == 1024 && ::fsync(fd) == 0 &&
                                ::close(fd) == 0 && ::rename(temporary.c_str(), final.c_str()) == 0 &&
                                ::fsync(directory) == 0;
                if (!ok) {
                    failed = true;
                    break;
                }
                ++done;
            }
            ::close(directory);
        });
    for (auto& worker : workers) worker.join();
    const double rate = failed ? 0 : done / Seconds(start);
    std::system(("rm -rf '" + dir + "'").c_str());
    return rate;
}

long RSSKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Every thread of the process, and those it makes later, on the cores.
void Pin(pid_t pid, const std::string& cores)
{
    std::system(("taskset -a -cp " + cores + " " + std::to_string(pid) + " >/dev/null 2>&1").c_str());
}

void StopProcess(pid_t pid)
{
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

uint64_t BytesIn(const std::string& directory)
{
    uint64_t total = 0;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            struct stat info;
            if (::stat((directory + "/" + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
                total += static_cast<uint64_t>(info.st_size);
        }
        ::closedir(dir);
    }
    return total;
}

double DeflateSeconds(const std::string& data)
{
    const auto start = Clock::now();
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
    return Seconds(start);
}

class Discard : public DataReceiver {
public:
    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData data) override { bytes += data.Length(); }
    void ReceiveEnd() override {}
    uint64_t bytes = 0;
};

std::string ReadAll(const std::string& path);

// The machine is shared: its load beside every result.
void PrintLoad(const char* when)
{
    std::string load = ReadAll("/proc/loadavg");
    load.resize(load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
    std::cout << "\nLoad average (1, 5, 15 min) " << when << ": " << load << "\n\n";
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Row(const std::string& what, const std::string& measure, double relay, double peer, int precision = 1,
         const std::string& pairs = "")
{
    std::cout << "| " << what << " | " << measure << " | " << std::fixed << std::setprecision(precision) << relay
              << " | " << peer << " | " << std::setprecision(2) << (peer > 0 ? relay / peer : 0) << " | " << pairs
              << " |\n";
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    const char* binary = std::getenv("KIV_BINARY_DIR");
    const char* source = std::getenv("KIV_SOURCE_DIR");
    const std::string binaryDir = binary ? binary : KIV_BINARY_DIR;
    const std::string sourceDir = source ? source : KIV_SOURCE_DIR;
    // Under TMPDIR, as the relay's own root: both servers' files on one file system.
    std::string scratchTemplate = benchcores::Env("TMPDIR", "/tmp") + "/kivpostbench.XXXXXX";
    const std::string scratch = ::mkdtemp(&scratchTemplate[0]);

    // The fast parent and nginx as the peer, a buffering proxy in front of it.
    const uint16_t parentPort = e2e::FreePort();
    const pid_t parent = benchcores::StartNginx(
        scratch, "parent",
        "  server { listen 127.0.0.1:" + std::to_string(parentPort) + "; keepalive_requests 1000000;\n"
            "    client_max_body_size 0; location / { add_header x-tavrix-itclient-status 1; return 200 \"1\"; } }\n");
    const uint16_t peerPort = e2e::FreePort();
    const pid_t peer = benchcores::StartNginx(
        scratch, "peer",
        "  upstream parent { server 127.0.0.1:" + std::to_string(parentPort) + "; keepalive 256; }\n"
            "  server { listen 127.0.0.1:" + std::to_string(peerPort) + "; keepalive_requests 1000000;\n"
            "    client_max_body_size 0; proxy_request_buffering on; client_body_buffer_size 1m;\n"
            "    location / { proxy_pass http://parent; proxy_http_version 1.1; proxy_set_header Connection \"\"; } }\n");
    if (!e2e::WaitForListener(parentPort, 10) || !e2e::WaitForListener(peerPort, 10)) {
        std::cerr << "nginx did not start\n";
        return 1;
    }

    const std::string serverCores = benchcores::Env("KIV_BENCH_SERVER_CORES", "2,3");
    const std::string clientCores = benchcores::Env("KIV_BENCH_CLIENT_CORES", "4-7");
    const int pairs = std::max(1, std::atoi(benchcores::Env("KIV_BENCH_PAIRS", "2").c_str()));
    Pin(::getpid(), clientCores);
    Pin(parent, clientCores);
    Pin(peer, serverCores);

    const std::string relayDir = benchcores::Env("KIV_BENCH_RELAY", binaryDir.c_str());
    std::cout << "KIVRelay of " << relayDir << "\n";
    e2e::RelayUnderTest relay("bench", relayDir, sourceDir);
    const std::string url = "http://127.0.0.1:" + std::to_string(parentPort) + "/cgi-bin/qvtrennavar/PostResults.exe";
    relay.SetClient("_KIVRelay_PostResults_ParentRelayURL", url);
    relay.SetClient("_KIVRelay_PostResults_ResultTimeLimit", "1");
    relay.SetClient("_KIVRelay_PostResults_ResultSizeLimit", "67108864");
    // Room for the backlog of a 10 MiB round: the default forwarding buffer (3 MB) refuses most of it with 503.
    relay.SetServer("PostResults", "BufferDirectoryMaxSize", "4000000000");
    if (!relay.Start()) {
        std::cerr << relay.Failure() << "\n";
        return 1;
    }

    Pin(relay.Pid(), serverCores);
    Measure(relay.Port(), 8, benchcores::ReportOf(1024, 9), 1);  // warm-up: the relay's start-up work is over
    Measure(peerPort, 8, benchcores::ReportOf(1024, 9), 1);
    if (const char* probe = std::getenv("KIV_BENCH_PROBE")) {
        ::setenv("KIV_RELAY_PID", std::to_string(relay.Pid()).c_str(), 1);
        const char* clients = std::getenv("KIV_BENCH_PROBE_CLIENTS");
        std::thread load([&] {
            const Round round = Measure(relay.Port(), clients ? std::atoi(clients) : 64, benchcores::ReportOf(1024, 1), seconds);
            std::cout << "probe load: " << round.reports << " reports/s, p99 " << round.p99ms << " ms\n";
        });
        std::system(probe);
        load.join();
        relay.Stop();
        StopProcess(peer);
        StopProcess(parent);
        std::system(("rm -rf '" + scratch + "'").c_str());
        return 0;
    }
    const bool smallOnly = std::getenv("KIV_BENCH_SMALL_ONLY") != nullptr;
    const bool largeOnly = std::getenv("KIV_BENCH_LARGE_ONLY") != nullptr;
    PrintLoad("before");
    std::cout << "Servers on cores " << serverCores << ", clients and the parent on " << clientCores << "; " << pairs
              << " alternating pairs a row\n\n";
    std::cout << "| Report, clients | Measure | KIVRelay | nginx | Ratio | Pairs' ratios |\n|---|---|---|---|---|---|\n";
    const std::string small = benchcores::ReportOf(1024, 1);
    const std::string large = smallOnly ? std::string() : benchcores::ReportOf(10 * 1048576, 2);
    for (const int clients : {1, 8, 64}) {
        for (const std::string* report : {&small, &large}) {
            if (smallOnly && report == &large) continue;
            if (largeOnly && (report == &small || clients == 64)) continue;
            const std::string label = std::string(report == &small ? "1 KiB" : "10 MiB") + ", " + std::to_string(clients);
            const int used = report == &large ? std::min(clients, 8) : clients;
            // The floor first: the relay's forwarder is still busy with the round before it just after a round.
            const double floor = report == &small ? DurableFloor(relay.Storage(), used, seconds) : 0;
            Round ours, theirs;
            std::vector<double> ratios;
            long oursRSS = 0, theirRSS = 0;
            for (int pair = 0; pair < pairs; ++pair) {
                const Round a = Measure(relay.Port(), used, *report, seconds);
                oursRSS = std::max(oursRSS, RSSKiB(relay.Pid()));
                const Round b = Measure(peerPort, used, *report, seconds);
                theirRSS = std::max(theirRSS, RSSKiB(peer));
                ratios.push_back(b.reports > 0 ? a.reports / b.reports : 0);
                if (a.reports > ours.reports) ours = a;
                if (b.reports > theirs.reports) theirs = b;
            }
            std::ostringstream range;
            range << std::fixed << std::setprecision(2) << *std::min_element(ratios.begin(), ratios.end()) << "-"
                  << *std::max_element(ratios.begin(), ratios.end());
            const std::string shown = std::string(report == &small ? "1 KiB" : "10 MiB") + ", " + std::to_string(used);
            Row(shown, "reports/s", ours.reports, theirs.reports, 1, range.str());
            if (report == &small)
                Row(shown, "reports/s, durable floor", ours.reports, floor);
            Row(shown, "MB/s", ours.megabytes, theirs.megabytes);
            Row(shown, "p99 ms", ours.p99ms, theirs.p99ms, 2);
            Row(shown, "RSS MiB", oursRSS / 1024.0, theirRSS / 1024.0);
            if (ours.failures || theirs.failures)
                std::cout << "| " << shown << " | failures | " << ours.failures << " | " << theirs.failures << " | | |\n";
            (void)label;
        }
    }

    PrintLoad("after the rounds");
    if (smallOnly || largeOnly) {
        relay.Stop();
        StopProcess(peer);
        StopProcess(parent);
        std::system(("rm -rf '" + scratch + "'").c_str());
        return 0;
    }
    // Drain: a backlog of 1 MiB reports written while the parent path is cut, then released.
    relay.Stop();
    const std::string buffer = relay.Storage() + "/OstrelData/BufferDir";
    relay.SetClient("_KIVRelay_PostResults_ParentRelayURL", "http://127.0.0.1:1/PostResults");
    if (!relay.Start()) return 1;
    const std::string mib = benchcores::ReportOf(1048576, 3);
    Measure(relay.Port(), 8, mib, seconds);
    relay.Stop();
    // Whatever got archived and posted before the cut is in the forwarding directory; all of it drains.
    const uint64_t backlog = BytesIn(buffer) + BytesIn(buffer + "/ForwardingBufferDir");
    relay.SetClient("_KIVRelay_PostResults_ParentRelayURL", url);
    if (!relay.Start()) return 1;
    const auto drainStart = Clock::now();
    while ((BytesIn(buffer) > 0 || BytesIn(buffer + "/ForwardingBufferDir") > 0) && Seconds(drainStart) < 600)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double drain = Seconds(drainStart);
    const uint64_t collected = BytesIn(buffer) == 0 ? backlog : 0;
    const double cap = 64.0 / (1.0 + DeflateSeconds(benchcores::ReportOf(64 * 1048576, 4)));
    std::cout << "\nDrain of " << std::setprecision(1) << backlog / 1048576.0 << " MiB (mostly uncompressed reports): "
              << std::setprecision(1) << (collected / 1048576.0) / drain << " MB/s of reports; cap " << cap
              << " MB/s; ratio " << std::setprecision(2) << (collected / 1048576.0) / drain / cap << "\n";
    relay.Stop();

    // The envelope: ours through EncryptedFileWriter into nothing, openssl smime -stream into /dev/null.
    ::setenv("KIV_LIBPATH", (binaryDir + "/lib").c_str(), 0);
    InitializeOpenSSL(false);
    InstallCryptoServices();
    const std::string pem = ReadAll(sourceDir + "/tools/pki/dev/relay.cert.pem");
    AutoBIO bio = NewBIO(ConstData(pem.data(), pem.size()));
    AutoX509 recipient = PEMReadX509(bio.Get());
    const std::string plain = benchcores::ReportOf(256 * 1048576, 5);
    Discard out;
    EncryptedFileWriter writer;
    const auto sealStart = Clock::now();
    DataReceiver& in = writer(out, recipient.Get(), KIV_CRYPTO(EVP_aes_256_cbc)());
    in.Start();
    for (std::size_t at = 0; at < plain.size(); at += 65536) in.Receive(ConstData(plain.data() + at, 65536));
    in.ReceiveEnd();
    const double ours = 256 / Seconds(sealStart);
    {
        std::ofstream file(scratch + "/plain", std::ios::binary);
        file << plain;
    }
    const auto openStart = Clock::now();
    const std::string command = "openssl smime -encrypt -aes256 -stream -binary -outform DER -in '" + scratch +
                                "/plain' -out /dev/null '" + sourceDir + "/tools/pki/dev/relay.cert.pem'";
    const bool ran = std::system(command.c_str()) == 0;
    const double theirs = ran ? 256 / Seconds(openStart) : 0;
    std::cout << "\n| Envelope (256 MiB, AES-256-CBC) | KIVRelay | openssl smime -stream | Ratio |\n|---|---|---|---|\n"
              << "| MB/s | " << std::setprecision(0) << ours << " | " << theirs << " | " << std::setprecision(2)
              << (theirs > 0 ? ours / theirs : 0) << " |\n";

    StopProcess(peer);
    StopProcess(parent);
    std::system(("rm -rf '" + scratch + "'").c_str());
    return 0;
}
