#pragma once
// The digests of client uploads in progress, kept up as their chunks arrive: each range appended to a chunk
// file is digested on a worker thread (read back from the file, which the append has just put in the page
// cache) while the sender sends its next chunk, so the finished file is not read again on the answer path
// of its last chunk. A file announced with a digest other than SHA-1 gets its SHA-1 in the same pass. The
// worker also starts the range's way to the disk, so that forcing the finished file there waits for little.
//
// A digest follows its chunk file only while every byte appended, from the first, was given to it in order;
// anything else (an upload begun before a restart, a failed append or read, one pushed out by newer ones when
// more are in progress than are followed) leaves the caller to digest the finished file whole.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/OpenSSLHashValue.h"
#include "platform/FileLocation.h"

class RunningUploadDigests {
public:
    struct Digests {
        OpenSSLHashValue expected;  // of the expected digest's algorithm
        OpenSSLHashValue sha1;
    };

    // followed: how many uploads at most; a new one pushes out the one appended to longest ago.
    explicit RunningUploadDigests(unsigned threads = 2, std::size_t followed = 256);
    // Waits for the workers to finish the ranges they hold.
    ~RunningUploadDigests();
    RunningUploadDigests(const RunningUploadDigests&) = delete;
    RunningUploadDigests& operator=(const RunningUploadDigests&) = delete;

    // The bytes [begin, end) were appended to the file, whose size was begin before; nid: the algorithm of
    // the digest the file is announced with. A file is followed from its first byte only.
    void Appended(const FileLocation& file, int32_t nid, uint64_t begin, uint64_t end);
    // The digests of the file's first `size` bytes, once every range given is digested; none when the file
    // was not followed to exactly that size. The file is forgotten either way.
    std::optional<Digests> Finish(const FileLocation& file, uint64_t size);
    // The file is no longer followed (deleted, or appended to without being given).
    void Forget(const FileLocation& file);

    // Ranges digested so far, by all files (for tests: what the finish no longer reads).
    uint64_t DigestedBytes() const;

private:
    struct Upload;
    void Work();
    static std::string Key(const FileLocation& file);

    const std::size_t m_followed;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::map<std::string, std::shared_ptr<Upload>> m_uploads;
    std::deque<std::shared_ptr<Upload>> m_queue;
    uint64_t m_digested = 0;
    uint64_t m_appends = 0;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};
