#pragma once
// The served end of chunked uploads ("PostFile"): one POST carries one byte range of one file named by its
// expected digest. Client uploads are assembled in the upload buffer's "Temp" as "_" + digest, checked
// against the digest when complete and handed to the upload manager's "sha1" directory under the content's
// SHA-1; console uploads ("wwwname") land in the web root's "Uploads/<sha1>/<name>", their digest kept
// running across requests. Every answer has status 200: success answers carry
// "x-kiv-upload-result: Success=held,throttle,chunk" and the same text in the body, failures their text.
//
// Requests for one chunk file are taken one at a time, so two senders of the same file never interleave
// their appends.

#include "core/DataReader.h"
#include "core/NullOr.h"
#include "core/Range.h"
#include "crypto/MappedOpenSSLHashValue.h"
#include "crypto/OpenSSLHashValue.h"
#include "http/server/plugin/ClientWriter.h"
#include "http/server/plugin/HTTPPlugIn.h"
#include "http/server/plugin/HTTPPlugInInterface.h"
#include "platform/FileLocation.h"
#include "results/BufferDirCounter.h"
#include "results/GUIDToHashSetMap.h"
#include "results/PostFileOptionsManager.h"
#include "results/RunningUploadDigests.h"
#include "text/time/Instant.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class HashMismatch : public DebuggableException {};
class FileSizeMismatch : public DebuggableException {};

// The web root's "Temp" and everything below it, as a path relative to the web root: console uploads still
// arriving, never served as static files.
bool IsConsoleUploadTempWebPath(const std::string& relative);

// One chunk request as its query gives it.
struct PostFileRequest {
    NullOr<OpenSSLHashValue> digest;
    std::string digestText;  // the hex text as sent
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t total = 0;
    std::string wwwName;
    std::string tag;
    uint32_t protocolVersion = 0;
    bool totalGiven = false;  // by "range" or "totalsize"
    bool rangeGiven = false;  // by "range" or "chunkrange"

    Range<uint64_t> ByteRange() const { return Range<uint64_t>{start, end + 1}; }
    // An empty file has no byte to name: it comes as "totalsize=0" without a range, and an empty body.
    bool IsEmptyFile() const { return totalGiven && total == 0 && !rangeGiven; }
};

// The query pairs of a chunk request; failures as the plug-in's messages.
PostFileRequest ParsePostFileQuery(const std::string& query);

class PostFilePlugIn : public HTTPPlugIn {
public:
    explicit PostFilePlugIn(PostFileOptionsManager& options, BufferDirCounter::Clock clock = &TimeMark::Now);
    ~PostFilePlugIn() override;

    void Run(std::unique_ptr<HTTPPlugInInterface> channel) override;
    void ProcessRequestHelper(HTTPPlugInInterface& channel, ClientWriter& writer);

    // The uploads are kept by the plug-in's own post-processing hooks.
    virtual uint64_t FinishConsoleUpload(const FileLocation& chunkFile, const FileLocation& uploadsDirectory,
                                         uint64_t total, const OpenSSLHashValue& expected, const FileName& name);
    virtual void PostProcessConsoleUpload(const std::pair<FileLocation, MappedOpenSSLHashValue>& placed,
                                          uint64_t total, Instant modified) = 0;
    virtual void FinishClientUpload(const FileLocation& chunkFile, const FileLocation& tempDirectory,
                                    const FileLocation& handOverDirectory, DataReader& body) = 0;

    BufferDirCounter& Counter() { return m_counter; }
    GUIDToHashSetMap& HashSets() { return m_hashSets; }

    static uint64_t GetFileSize(const FileLocation& location);

private:
    void ThrowIfConsoleAreUploadsNotAllowed(const HTTPPlugInInterface& channel) const;
    // A total of 0 only for the empty file, and only where the caller takes one (client uploads).
    static void ThrowIfInvalidHashOrSize(const PostFileRequest& request, bool emptyFileAllowed = false);
    void ReadClientChunk(const FileLocation& chunkFile, const Range<uint64_t>& range, DataReader& body,
                         int32_t nid);
    uint64_t DoClientUpload(const FileLocation& chunkFile, const FileLocation& tempDirectory,
                            const FileLocation& handOverDirectory, const Range<uint64_t>& range, uint64_t total,
                            const OpenSSLHashValue& expected, DataReader& body);
    void ConsoleUpload(HTTPPlugInInterface& channel, ClientWriter& writer, const PostFileRequest& request);
    uint64_t DoConsoleUpload(const FileLocation& chunkFile, const Range<uint64_t>& range,
                             const OpenSSLHashValue& expected, DataReader& body);
    void ReadConsoleChunk(const FileLocation& chunkFile, const Range<uint64_t>& range, DataReader& body,
                          const OpenSSLHashValue& expected);
    OpenSSLHashValue FinishedUploadHash(const OpenSSLHashValue& expected);
    void SendResponse(uint64_t held, ClientWriter& writer);
    static void TranslateUploadError(const FileLocation& chunkFile);
    // A finished file of that digest and size waiting in the hand-over. Files there are named by their SHA-1:
    // a file announced with another digest is found by the name its finish recorded, else, when `search`, by
    // digesting the waiting files of that size (what a restart leaves).
    bool IsWaitingInHandOver(const FileLocation& handOverDirectory, const OpenSSLHashValue& expected,
                             uint64_t total, bool search);
    void RememberHandOverName(const OpenSSLHashValue& expected, const std::string& sha1Name);

    // Holds one chunk file's turn for the life of the returned lock.
    std::shared_ptr<std::mutex> ChunkFileTurn(const std::string& path);

    PostFileOptionsManager& m_options;
    BufferDirCounter m_counter;
    GUIDToHashSetMap m_hashSets;
    std::mutex m_turnsLock;
    std::map<std::string, std::weak_ptr<std::mutex>> m_turns;
    // Client uploads digested as their chunks arrive.
    RunningUploadDigests m_digests;
    // Hand-over names of the latest files finished under a digest other than SHA-1, oldest first.
    std::mutex m_handOverNamesLock;
    std::map<std::string, std::string> m_handOverNames;
    std::deque<std::string> m_handOverNameOrder;
};

// The relay's plug-in: nothing more is done with a finished upload than placing it.
class RelayPostFilePlugIn : public PostFilePlugIn {
public:
    explicit RelayPostFilePlugIn(PostFileOptionsManager& options, BufferDirCounter::Clock clock = &TimeMark::Now)
        : PostFilePlugIn(options, std::move(clock))
    {
    }
    void PostProcessConsoleUpload(const std::pair<FileLocation, MappedOpenSSLHashValue>&, uint64_t,
                                  Instant) override
    {
    }
    void FinishClientUpload(const FileLocation&, const FileLocation&, const FileLocation&, DataReader&) override {}
};
