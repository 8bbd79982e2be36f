// Mailbox clean-up benchmark (bench/mailbox.sh): the file sweep of the periodic clean-up over FILES mailbox
// files that no mailbox references (each deleted, and every directory emptied by it), beside `find -delete`
// on an identical tree, in one run. Works in a temporary directory that is also KIV_ROOT.
//
// Usage: kiv_mailbox_cleanup_bench [FILES]   (default 100000)

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "mailbox/MailboxLocations.h"
#include "mailbox/MailboxState.h"
#include "mailbox/RelayMailboxDatabase.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// SHA-1-like names spread over the aa/bb directories as real digests are.
std::string Name(uint64_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int word = 0; word < 3; ++word) {
        uint64_t z = n * 3 + static_cast<uint64_t>(word) + 0x9E3779B97F4A7C15ULL;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        for (int i = 0; i < 16; ++i, z >>= 4)
            hex += digits[z & 15];
    }
    return hex.substr(0, 40);
}

void MakeTree(const std::string& files, uint64_t count)
{
    ::mkdir(files.c_str(), 0755);
    for (uint64_t n = 0; n < count; ++n) {
        const std::string name = Name(n);
        const std::string first = files + "/" + name.substr(0, 2);
        const std::string second = first + "/" + name.substr(2, 2);
        ::mkdir(first.c_str(), 0755);
        ::mkdir(second.c_str(), 0755);
        const int fd = ::open((second + "/" + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "x", 1);
            ::close(fd);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t count = argc > 1 ? std::stoull(argv[1]) : 100000;
    char pattern[] = "/tmp/kivmailboxgc.XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const std::string root = pattern;
    ::setenv("KIV_ROOT", root.c_str(), 1);

    const FileLocation base(Ref(root + "/mailbox"));
    RelayMailboxDatabase store(base);  // empty: no file is referenced
    const std::string files = root + "/mailbox/files";
    const std::string copy = root + "/copy";
    MakeTree(files, count);
    MakeTree(copy, count);
    ::sync();

    UnixPlatform::Event stop;
    auto start = std::chrono::steady_clock::now();
    const uint32_t kept = MailboxState::GarbageCollectFiles(stop, MailboxFileDirectory(base), store);
    const double sweepTime = Seconds(start);
    start = std::chrono::steady_clock::now();
    const int status = std::system(("find '" + copy + "' -mindepth 1 -delete").c_str());
    const double findTime = Seconds(start);

    struct stat st {};
    const bool emptied = ::stat((files + "/00").c_str(), &st) != 0;
    std::printf("Clean-up sweep of %llu unreferenced files: %.3f s (kept %u%s)\n",
                static_cast<unsigned long long>(count), sweepTime, kept, emptied ? "" : ", directories left");
    std::printf("find -delete on the same tree: %.3f s%s\n", findTime, status == 0 ? "" : " (failed)");
    std::printf("sweep / find: %.2f\n", findTime > 0 ? sweepTime / findTime : 0.0);
    ::nftw(root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
