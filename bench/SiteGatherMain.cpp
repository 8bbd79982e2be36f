// The site-gather benchmark (bench/site-gather.sh): a site of FILES files and BYTES bytes in all, signed with
// the given owner certificate, served by a minimal loopback HTTP server (sendfile, one connection at a time),
// gathered once by its full-site archive and then, as a second version with one file in a hundred changed,
// by its difference file. Each gather runs in a child process: the wall time and the child's peak resident
// set are printed. Expects KIV_ROOT prepared by the script (settings naming PORT as the parent, masthead).
// With KIV_BENCH_SERVE_ONLY set it only makes version 1 and serves it as a parent until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/InstallCryptoServices.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "crypto/OpenSSLInitialization.h"
#include "gather/GatherOptionsManager.h"
#include "gather/GatherState.h"
#include "gather/SiteGatherThreads.h"
#include "gather/URLToGatherIDMap.h"
#include "http/server/HTTPText.h"
#include "platform/FileWriting.h"
#include "site/ArchiveWriter.h"
#include "site/CompressedFileWriter.h"
#include "site/DeploymentMasthead.h"
#include "text/time/Instant.h"
#include "text/time/TextToTime.h"

namespace {

std::string g_serve;  // folder served; "/cgi-bin/kivgather.exe" answers with the file "listing"
// The version the parent announces to "-siteversion" and "-rootversion"; 0: those questions get a 404.
uint32_t g_announced = 0;

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void Serve(int listener)
{
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) return;
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::read(client, &c, 1) == 1) head += c;
        std::string target = head.substr(head.find(' ') + 1);
        target = target.substr(0, target.find(' '));
        target = target.substr(0, target.find('?'));
        const bool site = EndsWith(target, "/-siteversion"), root = EndsWith(target, "/-rootversion");
        if (g_announced != 0 && (site || root)) {
            const std::string answer = std::string("HTTP/1.1 200 OK\r\n") +
                                       (site ? "x-kiv-siteversion: " : "x-kiv-rootserver-siteversion: ") +
                                       std::to_string(g_announced) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (::write(client, answer.data(), answer.size()) < 0) {}
            ::close(client);
            continue;
        }
        const std::string path = target == "/cgi-bin/kivgather.exe" ? g_serve + "/listing" : g_serve + target;
        const int fd = target.find("..") == std::string::npos ? ::open(path.c_str(), O_RDONLY) : -1;
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (::write(client, answer.data(), answer.size()) < 0) {}
        } else {
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(info.st_size) +
                                       "\r\nConnection: close\r\n\r\n";
            if (::write(client, answer.data(), answer.size()) < 0) {}
            off_t offset = 0;
            while (offset < info.st_size && ::sendfile(client, fd, &offset, size_t(info.st_size - offset)) > 0) {}
        }
        if (fd >= 0) ::close(fd);
        ::close(client);
    }
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Digest(const std::string& path, const char* name)
{
    const int32_t nid = OpenSSLHashValue::GetAlgorithmByName(HTTPText::Ref(name));
    HashSet hashes;
    HashFile(FileLocation(HTTPText::Ref(path)), HashAlgorithmSet(nid), hashes);
    return hashes.Get(nid)->Value().AsHexString();
}

void Compress(const std::string& from, const std::string& to)
{
    UnixPlatform::FileWritingPath path;
    path.OpenNewOrAsNew(FileLocation(HTTPText::Ref(to)));
    CompressedFileWriter writer;
    ReadFile(FileLocation(HTTPText::Ref(from)), writer(path, 0), 0, nullptr);
    path.Close();
}

struct Version {
    uint32_t number;
    std::vector<std::string> paths;  // the files, in list order
};

// Every file's time in the lists. A parent packs its archives with the listed times too.
const char* const listedTime = "Tue, 15 Dec 2026 05:50:36 +0000";

void Archive(const std::string& to, const std::vector<std::string>& paths)
{
    UnixPlatform::FileWritingPath path;
    path.OpenNewOrAsNew(FileLocation(HTTPText::Ref(to)));
    ArchiveWriter writer(path, ArchiveWriter::compressed, ArchiveWriter::sizes32Bit, ArchiveWriter::defaultEncoding);
    for (const std::string& file : paths)
        writer.AddFile(FileLocation(HTTPText::Ref(file)), HTTPText::Ref(file.substr(file.rfind('/') + 1)),
                       Instant(TextToTime(HTTPText::Ref(listedTime))));
    writer.End();
    path.Close();
}

void SignedList(const std::string& work, const Version& version, const std::string& extra, const std::string& cert,
                const std::string& key, const std::string& chain, uint16_t port)
{
    std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/x-directory2; boundary=\"==b==\"\r\nversion: " +
                       std::to_string(version.number) + "\r\nfullsiteurl: http://127.0.0.1:" + std::to_string(port) +
                       "/v" + std::to_string(version.number) + "/__fullsite\r\n" + extra + "\r\n";
    for (const std::string& file : version.paths) {
        const std::string name = file.substr(file.rfind('/') + 1);
        struct stat info {};
        ::stat(file.c_str(), &info);
        text += "--==b==\r\n\r\ntype: FILE\r\nname: " + name +
                "\r\nmodified: " + std::string(listedTime) + "\r\nurl: http://127.0.0.1:1/f/" + name +
                "\r\nsize: " + std::to_string(info.st_size) + "\r\nsha1: " + Digest(file, "sha1") +
                "\r\nhashinfo: sha256, " + Digest(file, "sha256") + "\r\n\r\n";
    }
    WriteBytes(work + "/list.txt", text + "--==b==--\r\n");
    const std::string command = "openssl smime -sign -md sha256 -in '" + work + "/list.txt' -signer '" + cert +
                                "' -inkey '" + key + "' -certfile '" + chain + "' -out '" + work + "/list.signed'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("signing failed");
    Compress(work + "/list.signed", g_serve + "/listing");
}

// Gathers the site once in a child process; false when the gather did not complete.
bool GatherInChild(const std::string& site, const char* label, uint64_t bytes)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        GatherOptionsManager options;
        URLToGatherIDMap map(options.GetInboxLocation());
        struct Silent : SiteChangeNotifier {
            void NewActionSite(const ManyVersion&) override {}
            void NewExternalSite(const UStringRef<UTF8>&, uint32_t) override {}
            void NewLocalSite(const UStringRef<UTF8>&, const ManyVersion&) override {}
        } notifier;
        struct NoQuery : ParentVersionQuery {
            uint32_t GetExpectedVersionOfParent(const URL&, bool, const NullOr<IPAddressUnified>&) override { return 0; }
        } query;
        GatherState state(options.GetInboxLocation(), options, map, notifier, query);
        state.QueueSiteGatherRequest(URL(HTTPText::Ref(site)), VersionOrCRC(), 0, false, Requester());
        std::unique_ptr<SiteGatherParams> request = state.PopSiteGatherRequest();
        const uint32_t id = request->siteID;
        const UnixPlatform::Event stop;
        HTTPRequester requester;
        ProcessSiteGatherRequest(std::shared_ptr<const SiteGatherParams>(std::move(request)), options, stop, state,
                                 requester);
        const bool done = state.GetSiteStatus(id, Requester()).CurrentStatus() == SiteGatherStatus::GatherComplete;
        if (!done) std::cerr << HTTPText::Std(state.GetSiteStatus(id, Requester()).message.Ref()) << "\n";
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The processor time is steadier than the wall time on a shared machine (the child's threads included).
    const double user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    const double system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    std::printf("%-12s %10.2f s %10.1f MB/s   peak RSS %8.1f MB   cpu user %6.2f s, system %6.2f s\n", label,
                seconds, bytes / 1e6 / seconds, usage.ru_maxrss / 1024.0, user, system);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 9) {
        std::cerr << "usage: kiv_site_gather_bench WORK FILES BYTES OWNER-CERT OWNER-KEY CHAIN SITE-URL PORT\n";
        return 2;
    }
    const std::string work = argv[1];
    const uint32_t files = uint32_t(std::stoul(argv[2]));
    const uint64_t bytes = std::stoull(argv[3]);
    InitializeOpenSSL(false);
    InstallCryptoServices();
    TheDeploymentMasthead().Update();
    g_serve = work + "/serve";
    ::mkdir(g_serve.c_str(), 0755);
    ::mkdir((g_serve + "/v1").c_str(), 0755);
    ::mkdir((g_serve + "/v2").c_str(), 0755);
    ::mkdir((work + "/src").c_str(), 0755);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint16_t port = uint16_t(std::stoul(argv[8]));
    address.sin_port = htons(port);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    // A relay gathering from this parent asks it which version to expect, and asks again on every request of
    // a child while the parent does not answer.
    if (std::getenv("KIV_BENCH_SERVE_ONLY") != nullptr) g_announced = 1;
    std::thread(Serve, listener).detach();

    // Version 1: pseudo-random content; version 2 changes every hundredth file.
    Version one{1, {}}, two{2, {}};
    std::vector<std::string> changed;
    uint64_t state = 88172645463325252ull;
    std::string block(bytes / files, '\0');
    for (uint32_t i = 0; i < files; ++i) {
        for (char& b : block) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            b = char(state);
        }
        const std::string name = "/f" + std::to_string(i) + ".bin";
        WriteBytes(work + "/src" + name, block);
        one.paths.push_back(work + "/src" + name);
        if (i % 100 == 0) {
            block[0] = char(block[0] + 1);
            ::mkdir((work + "/src2").c_str(), 0755);
            WriteBytes(work + "/src2" + name, block);
            two.paths.push_back(work + "/src2" + name);
            changed.push_back(work + "/src2" + name);
        } else {
            two.paths.push_back(work + "/src" + name);
        }
    }
    Archive(g_serve + "/v1/__fullsite", one.paths);
    SignedList(work, one, "", argv[4], argv[5], argv[6], port);
    if (std::getenv("KIV_BENCH_SERVE_ONLY") != nullptr) {
        // Only the parent of version 1 (bench/gather-cgi.sh gathers it into a relay): serve until killed.
        std::cout << "serving" << std::endl;
        for (;;) ::pause();
    }
    bool ok = GatherInChild(argv[7], "full site", bytes);

    Archive(g_serve + "/v2/__diffsite1", changed);
    SignedList(work, two, "sitediffbaseurl: http://127.0.0.1:" + std::to_string(port) + "/v2/\r\nsitedifflist: 1\r\n",
               argv[4], argv[5], argv[6], port);
    ok = GatherInChild(argv[7], "differences", bytes) && ok;
    return ok ? 0 : 1;
}
