#include "results/RunningUploadDigests.h"

#include <fcntl.h>
#include <unistd.h>

#include "crypto/OpenSSLHashReceiver.h"
#include "platform/FileReading.h"

namespace {

constexpr int32_t kSHA1 = 64;

}  // namespace

struct RunningUploadDigests::Upload {
    FileLocation file;
    int32_t nid = 0;
    // Touched only by the worker that holds the upload, and by Finish once no worker does.
    OpenSSLHashReceiver expected;
    OpenSSLHashReceiver sha1;
    // Under the owner's mutex.
    std::deque<std::pair<uint64_t, uint64_t>> ranges;
    uint64_t given = 0;
    uint64_t digested = 0;
    uint64_t lastAppend = 0;
    bool scheduled = false;
    bool failed = false;
    std::condition_variable idle;
};

namespace {

// Starts writing the range to the disk without waiting for it: the forced write of the finished file then
// finds little left to do. A failure only leaves that work to the forced write.
void StartWriteback(const FileLocation& file, uint64_t begin, uint64_t end)
{
    const UStringRef<UTF8> path = file.PathRef();
    const std::string text(reinterpret_cast<const char*>(path.begin()), path.SizeInUnits());
    const int fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::sync_file_range(fd, static_cast<off64_t>(begin), static_cast<off64_t>(end - begin), SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

// Gives the bytes read to the digests, which stay open across ranges.
class Feed : public DataReceiver {
public:
    Feed(DataReceiver& first, DataReceiver* second) : m_first(first), m_second(second) {}
    using DataReceiver::Receive;
    void Start() override {}
    void Receive(ConstData data) override
    {
        m_first.Receive(data);
        if (m_second) m_second->Receive(data);
    }
    void ReceiveEnd() override {}

private:
    DataReceiver& m_first;
    DataReceiver* m_second;
};

}  // namespace

RunningUploadDigests::RunningUploadDigests(unsigned threads, std::size_t followed) : m_followed(followed)
{
    for (unsigned i = 0; i < (threads == 0 ? 1 : threads); ++i) m_workers.emplace_back([this] { Work(); });
}

RunningUploadDigests::~RunningUploadDigests()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_stop = true;
    }
    m_ready.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

std::string RunningUploadDigests::Key(const FileLocation& file)
{
    const UStringRef<UTF8> path = file.PathRef();
    return std::string(reinterpret_cast<const char*>(path.begin()), path.SizeInUnits());
}

void RunningUploadDigests::Appended(const FileLocation& file, int32_t nid, uint64_t begin, uint64_t end)
{
    if (end <= begin) return;
    const std::string key = Key(file);
    std::lock_guard<std::mutex> hold(m_mutex);
    auto found = m_uploads.find(key);
    if (found != m_uploads.end() && (begin == 0 || found->second->failed || found->second->given != begin)) {
        m_uploads.erase(found);
        found = m_uploads.end();
    }
    if (found == m_uploads.end()) {
        if (begin != 0 || m_followed == 0) return;
        // Full: the upload appended to longest ago goes (most likely one its sender gave up).
        if (m_uploads.size() >= m_followed) {
            auto oldest = m_uploads.begin();
            for (auto entry = m_uploads.begin(); entry != m_uploads.end(); ++entry)
                if (entry->second->lastAppend < oldest->second->lastAppend) oldest = entry;
            m_uploads.erase(oldest);
        }
        auto upload = std::make_shared<Upload>();
        upload->file = file;
        upload->nid = nid;
        try {
            upload->expected(nid).Start();
            if (nid != kSHA1) upload->sha1(kSHA1).Start();
        } catch (...) {
            return;  // an algorithm without a digest here: the finish reads the file
        }
        found = m_uploads.emplace(key, std::move(upload)).first;
    }
    Upload& upload = *found->second;
    upload.lastAppend = ++m_appends;
    upload.ranges.emplace_back(begin, end);
    upload.given = end;
    if (!upload.scheduled) {
        upload.scheduled = true;
        m_queue.push_back(found->second);
        m_ready.notify_one();
    }
}

void RunningUploadDigests::Work()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
        m_ready.wait(hold, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;
        const std::shared_ptr<Upload> upload = m_queue.front();
        m_queue.pop_front();
        const std::pair<uint64_t, uint64_t> range = upload->ranges.front();
        upload->ranges.pop_front();
        bool ok = !upload->failed;
        hold.unlock();
        if (ok) {
            try {
                Feed feed(upload->expected, upload->nid == kSHA1 ? nullptr : &upload->sha1);
                ReadFile(upload->file, feed, range.first, range.second, nullptr);
            } catch (...) {
                ok = false;
            }
        }
        StartWriteback(upload->file, range.first, range.second);
        hold.lock();
        if (ok) {
            upload->digested = range.second;
            m_digested += range.second - range.first;
        } else {
            upload->failed = true;
        }
        if (!upload->ranges.empty()) {
            m_queue.push_back(upload);
            m_ready.notify_one();
        } else {
            upload->scheduled = false;
            upload->idle.notify_all();
        }
    }
}

std::optional<RunningUploadDigests::Digests> RunningUploadDigests::Finish(const FileLocation& file, uint64_t size)
{
    std::unique_lock<std::mutex> hold(m_mutex);
    const auto found = m_uploads.find(Key(file));
    if (found == m_uploads.end()) return std::nullopt;
    const std::shared_ptr<Upload> upload = found->second;
    m_uploads.erase(found);
    upload->idle.wait(hold, [&] { return !upload->scheduled; });
    if (upload->failed || upload->digested != size || upload->given != size) return std::nullopt;
    hold.unlock();
    upload->expected.ReceiveEnd();
    Digests digests;
    digests.expected = upload->expected.Value();
    if (upload->nid == kSHA1) {
        digests.sha1 = digests.expected;
    } else {
        upload->sha1.ReceiveEnd();
        digests.sha1 = upload->sha1.Value();
    }
    return digests;
}

void RunningUploadDigests::Forget(const FileLocation& file)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_uploads.erase(Key(file));
}

uint64_t RunningUploadDigests::DigestedBytes() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_digested;
}
