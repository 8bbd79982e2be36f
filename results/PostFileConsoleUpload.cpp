// The console path of the file-upload plug-in: files placed in the web root's "Uploads", their digest kept
// running across requests so the finished file is not read again for it.

#include "results/PostFilePlugIn.h"

#include "core/DataAppender.h"
#include "core/SectionReader.h"
#include "crypto/EVPInitializer.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "platform/DurableWrite.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/FileWriting.h"
#include "platform/TemporaryFiles.h"
#include "text/ExceptionPL.h"

namespace {

constexpr int32_t kSHA1 = 64;

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

// The name becomes a single path component, so separators of either kind, a NUL and a leading dot
// are refused: "report.pdf" passes, ".." fails at its first character and "a/b" in the loop.
bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name[0] == '.')
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    return true;
}

// The file sink and the running digest side by side; the digest sees neither start nor end.
class ConsoleChunkReceiver : public DataReceiver {
public:
    ConsoleChunkReceiver(DataReceiver& file, DataReceiver& digest, uint64_t expected)
        : m_file(file), m_digest(digest), m_expected(expected)
    {
    }
    using DataReceiver::Receive;
    // The digest runs on from earlier requests, and starting it here would drop the chunks it has
    // already taken.
    void Start() override { m_file.Start(); }
    void Receive(ConstData data) override
    {
        m_file.Receive(data);
        m_digest.Receive(data);
        m_received += data.Length();
    }
    void ReceiveEnd() override { m_file.ReceiveEnd(); }
    uint64_t Received() const { return m_received; }
    uint64_t Expected() const { return m_expected; }

private:
    DataReceiver& m_file;
    DataAppender m_digest;
    uint64_t m_expected;
    uint64_t m_received = 0;
};

} // namespace

bool IsConsoleUploadTempWebPath(const std::string& relative)
{
    static const std::string temp = "Temp";
    // "Temp" and "Temp/x" match, while "Template" does not, because after the first four
    // characters comes neither the end nor a slash.
    return relative.compare(0, temp.size(), temp) == 0 &&
           (relative.size() == temp.size() || relative[temp.size()] == '/');
}

void PostFilePlugIn::ConsoleUpload(HTTPPlugInInterface& channel, ClientWriter& writer, const PostFileRequest& request)
{
    ThrowIfConsoleAreUploadsNotAllowed(channel);
    if (!IsPlainFileName(request.wwwName))
        throw NonDumpableExceptionPL(U8("invalid file name"));
    ThrowIfInvalidHashOrSize(request);
    const OpenSSLHashValue& expected = request.digest.Value();
    const FileLocation root = m_options.GetWWWDirectory();
    const FileLocation uploads = root.Child(U8("Uploads"));
    const FileLocation temp = root.Child(U8("Temp"));
    MakeUploadDirectory(uploads, webRootDirectoryMode);
    MakeUploadDirectory(temp, webRootDirectoryMode);
    // Named after the expected digest, so later requests for the same content find the same file.
    // The underscore makes it a candidate for the clean-up.
    const FileLocation chunkFile = temp.Child(Ref("_" + expected.AsHexString()));

    // Requests for the same chunk file take turns, since the size check, the append and the finish
    // must not interleave. The shared pointer is declared before the lock, so the mutex outlives
    // it.
    const std::shared_ptr<std::mutex> turn = ChunkFileTurn(std::string(chunkFile.PathRef().begin(),
                                                                       chunkFile.PathRef().end()));
    std::lock_guard<std::mutex> hold(*turn);
    try {
        const uint64_t held = DoConsoleUpload(chunkFile, request.ByteRange(), expected, channel);
        // Finishing comes before the reply, so a mismatch or failed move is not answered as a
        // success. FinishConsoleUpload insists on the exact size.
        if (held >= request.total)
            FinishConsoleUpload(chunkFile, uploads, request.total, expected, FileName(Ref(request.wwwName)));
        SendResponse(held, writer);
    } catch (...) {
        TranslateUploadError(chunkFile);
    }
}

uint64_t PostFilePlugIn::DoConsoleUpload(const FileLocation& chunkFile, const Range<uint64_t>& range,
                                         const OpenSSLHashValue& expected, DataReader& body)
{
    uint64_t size = GetFileSize(chunkFile);
    // Only a chunk that starts at the end of the file is appended. With 4096 bytes held, a range
    // from 4096 goes in, while one from 0 or 8192 is read and dropped and 4096 is returned.
    if (size == range.begin) {
        try {
            ReadConsoleChunk(chunkFile, range, body, expected);
            size = GetFileSize(chunkFile);
        } catch (const GUIDNotInHashMap&) {
            // Without its running digest the partial file cannot be continued, so it goes and the
            // returned 0 reports that nothing is held.
            ForceNonexistence(chunkFile);
            size = 0;
        }
    } else {
        try {
            ReadReader(body, DataReceiver::Ignore());
        } catch (...) {
        }
    }
    return size;
}

void PostFilePlugIn::ReadConsoleChunk(const FileLocation& chunkFile, const Range<uint64_t>& range, DataReader& body,
                                      const OpenSSLHashValue& expected)
{
    const std::string key = expected.AsHexString();
    std::unique_ptr<LockedHashSet> digest;
    // The first chunk replaces a free digest left under the key; later chunks need the one already
    // running, and Get throws when it is missing.
    if (range.begin == 0) {
        digest = m_hashSets.Add(key, expected.GetAlgorithm());
        digest->Start();
    } else {
        digest = m_hashSets.Get(key);
    }
    FileWritingPath file(chunkFile, FileWritingPath::OpenExistingFileOrNewFile());
    const uint64_t length = file.Length();
    FileDataSink sink(FileDataSink::DoNotFlush);
    ConsoleChunkReceiver both(sink(file, length), *digest, range.Length());
    // Caps the read at the announced range, so surplus body bytes reach neither file nor digest.
    SectionReader section(body, range.Length());
    ReadReader(section, both);
    file.Close();
    // A body that stopped short fed the digest less than the range: the running digest no longer matches
    // any continuation, so the upload starts again.
    if (both.Received() != both.Expected()) {
        // The holder gives the entry back before it is removed by key. Should it have expired
        // already, Remove throws the same exception as the statement after it.
        digest.reset();
        m_hashSets.Remove(key);
        throw GUIDNotInHashMap();
    }
}

OpenSSLHashValue PostFilePlugIn::FinishedUploadHash(const OpenSSLHashValue& expected)
{
    std::unique_ptr<LockedHashSet> digest = m_hashSets.Get(expected.AsHexString());
    digest->ReceiveEnd();
    return digest->Hash();
}

uint64_t PostFilePlugIn::FinishConsoleUpload(const FileLocation& chunkFile, const FileLocation& uploadsDirectory,
                                             uint64_t total, const OpenSSLHashValue& expected, const FileName& name)
{
    const OpenSSLHashValue computed = FinishedUploadHash(expected);
    if (computed != expected)
        throw HashMismatch();
    // The digest covers the bytes as they were received, not the file, so the file's length is
    // checked separately.
    if (GetFileSize(chunkFile) != total)
        throw FileSizeMismatch();
    // The directory is named by SHA-1 whatever digest the sender used. An expected value of that
    // algorithm is reused; otherwise the file is read once to compute it.
    const OpenSSLHashValue sha1 =
        expected.AlgorithmOrZero() == kSHA1 ? expected : HashFile(chunkFile, EVPInitializer::The().SHA1(), 0);
    const FileLocation directory = uploadsDirectory.Child(sha1.AsHexUString().Ref());
    const FileLocation target = directory.Child(name.NameURef());
    try {
        MakeUploadDirectory(directory, webRootDirectoryMode);
        const FileItem item(chunkFile);
        PostProcessConsoleUpload(
            std::make_pair(target, MappedOpenSSLHashValue(chunkFile, NullOr<OpenSSLHashValue>(sha1))), total,
            item.ModificationTime());
        MoveIntoPlaceDurably(chunkFile, target);
    } catch (const FileIOError& failure) {
        // The sender gets no path of the relay's storage, only the log does; the finished chunk would otherwise
        // stay in "Temp", whole and without its running digest, until the next chunk or the clean-up.
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << "A finished console upload could not be placed: "
                                                     << failure.uwhat();
        // A failed deletion is swallowed so that the sender still gets the message below.
        try {
            ForceNonexistence(chunkFile);
        } catch (const FileIOError&) {
        }
        throw NonDumpableExceptionPL(U8("The uploaded file could not be placed."));
    }
    return total;
}
