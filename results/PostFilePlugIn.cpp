/*
 * Takes one byte range of a file per POST, appends it to a chunk file named by the expected digest
 * and hands the file over once it is complete and its digest matches. Run passes the request to
 * ProcessRequestHelper, which parses and checks the query, takes the chunk file's turn and lets
 * DoClientUpload do the work; a request with a wwwname goes to ConsoleUpload instead. Failures
 * travel as exceptions up to Run, which turns them into the answer's text. Requests share the
 * running digests, the hand-over names and the turns, and the latter two have a mutex each.
 */
#include "results/PostFilePlugIn.h"

#include "core/AsciiNumerals.h"
#include "core/SectionReader.h"
#include "crypto/EVPInitializer.h"
#include "crypto/HashAlgorithmNames.h"
#include "crypto/OpenSSLHashReceiver.h"
#include "formats/URLEncodedData.h"
#include "http/server/cgi/CGIUtility.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "platform/DurableWrite.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"
#include "platform/FileWriting.h"
#include "platform/TemporaryFiles.h"
#include "results/DirectoryEntries.h"
#include "results/FileAppendingDataSink.h"
#include "results/FileItemSize.h"
#include "results/UploadManager.h"
#include "text/ExceptionPL.h"

#include <cctype>

namespace {

// These are OpenSSL's NIDs for the digests. ParsePostFileQuery uses 0 for "no digest named yet",
// which neither of them equals.
constexpr int32_t kSHA1 = 64;
constexpr int32_t kSHA256 = 672;

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

[[noreturn]] void Fail(const std::string& message)
{
    throw NonDumpableExceptionPL(Ref(message));
}

ConstData Bytes(const std::string& text)
{
    return ConstData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Equal only when both texts end at the same place: "sha1" against "sha" leaves the loop after
// three characters with one left over and gives false. The casts are needed because tolower is
// undefined for negative char values.
bool EqualIgnoringCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == 0;
}

// Passes one range of the body to a sink (and its bytes to a second receiver) and ends the sink only when
// the whole range arrived; a body that stops short leaves the sink open, for its owner to undo.
class RangeCopy : public DataReceiver {
public:
    RangeCopy(DataReceiver& sink, DataReceiver* also, uint64_t expected)
        : m_sink(sink), m_also(also), m_expected(expected)
    {
    }
    using DataReceiver::Receive;
    void Start() override { m_sink.Start(); }
    void Receive(ConstData data) override
    {
        // The sink comes first, so bytes whose write threw never reach the second receiver or the
        // count.
        m_sink.Receive(data);
        if (m_also)
            m_also->Receive(data);
        m_received += data.Length();
    }
    void ReceiveEnd() override
    {
        // The test stands before the sink's end: throwing here keeps a short range from being
        // closed as if it were whole.
        if (m_received != m_expected)
            Fail("the request body ended before the end of the range");
        m_sink.ReceiveEnd();
    }

private:
    DataReceiver& m_sink;
    DataReceiver* m_also;
    uint64_t m_expected;
    uint64_t m_received = 0;
};

// In large pieces: one receive from the socket and one write to the chunk file each, where small ones made the
// system calls the cost of an upload.
void CopyRange(DataReader& body, const Range<uint64_t>& range, DataReceiver& sink, DataReceiver* also)
{
    // The section limits the copy to the length of the range, so body bytes beyond it do not get
    // into the file.
    SectionReader section(body, range.Length());
    RangeCopy copy(sink, also, range.Length());
    ReadReader(section, copy, 256 * 1024);
}

// Forces a finished file to disk before it is moved where other threads and the parent take it from.
void SyncFile(const FileLocation& file)
{
    FileWritingPath path(file, FileWritingPath::OpenExistingFile());
    path.Flush();
}

OpenSSLHashValue SHA1Of(const FileLocation& file, const OpenSSLHashValue& expected)
{
    // Reached after the content was found to match the expected digest, so an expected SHA-1
    // already is the answer and the file need not be read again.
    if (expected.AlgorithmOrZero() == kSHA1)
        return expected;
    return HashFile(file, EVPInitializer::The().SHA1(), 0);
}

} // namespace

// Names are compared without regard to case and unknown names are ignored. When a name is repeated
// the last value wins, except for sha1. Only the form is looked at here; whether range, total and
// digest fit together is checked by the callers.
PostFileRequest ParsePostFileQuery(const std::string& query)
{
    PostFileRequest request;
    const std::vector<URLQueryParameter> pairs = CGIUtility::GetNameValuePairs(URLEncodedData(Ref(query)));
    int32_t nid = 0;
    for (const URLQueryParameter& pair : pairs) {
        const std::string name = Text(pair.name.Ref());
        const std::string value = Text(pair.value.Ref());
        if (EqualIgnoringCase(name, "sha1")) {
            // Taken only while no digest is named, so sha256 wins in either order: after sha256 a
            // sha1 is ignored, and after sha1 a sha256 replaces it.
            if (nid == 0) {
                nid = kSHA1;
                request.digestText = value;
            }
        } else if (EqualIgnoringCase(name, "sha256")) {
            nid = kSHA256;
            request.digestText = value;
        } else if (EqualIgnoringCase(name, "range")) {
            const size_t first = value.find(',');
            if (first == std::string::npos)
                Fail("invalid range specification (first comma not found)");
            const size_t second = value.find(',', first + 1);
            if (second == std::string::npos)
                Fail("invalid range specification (second comma not found)");
            // The end is the last byte itself, not one past it: "0,1023,4096" names the first 1024
            // bytes of a file of 4096, which ByteRange turns into 0 to 1024.
            request.start = ReadAsciiDecimalNumeral64(Bytes(value.substr(0, first)));
            request.end = ReadAsciiDecimalNumeral64(Bytes(value.substr(first + 1, second - first - 1)));
            request.total = ReadAsciiDecimalNumeral64(Bytes(value.substr(second + 1)));
            request.totalGiven = request.rangeGiven = true;
        } else if (EqualIgnoringCase(name, "chunkrange")) {
            const size_t comma = value.find(',');
            if (comma == std::string::npos)
                Fail("invalid range specification (comma not found)");
            // This form carries no total, which has to come as totalsize. Without it the total
            // stays 0 and not given, and ThrowIfInvalidHashOrSize refuses the client upload.
            request.start = ReadAsciiDecimalNumeral64(Bytes(value.substr(0, comma)));
            request.end = ReadAsciiDecimalNumeral64(Bytes(value.substr(comma + 1)));
            request.rangeGiven = true;
        } else if (EqualIgnoringCase(name, "totalsize")) {
            request.total = ReadAsciiDecimalNumeral64(Bytes(value));
            request.totalGiven = true;
        } else if (EqualIgnoringCase(name, "wwwname")) {
            request.wwwName = value;
        } else if (EqualIgnoringCase(name, "tag")) {
            request.tag = value;
        } else if (EqualIgnoringCase(name, "protocolVersion")) {
            request.protocolVersion = ReadAsciiDecimalNumeral(Bytes(value));
        }
    }
    if (nid != 0 && !request.digestText.empty()) {
        // Checked fully by ThrowIfInvalidHashOrSize; a text that is no digest stays unset here.
        const NullOr<OpenSSLHashValue> digest = TryMakeOpenSSLHashValueFromHex(Bytes(request.digestText), nid);
        // A text that could not be read still leaves a value with the algorithm in it.
        // ThrowIfInvalidHashOrSize needs that to choose the right length and to report a wrong
        // character or length instead of a missing digest.
        if (!digest.IsNull())
            request.digest = digest;
        else
            request.digest = OpenSSLHashValue(nid);
    }
    return request;
}

// Requests run on threads of their own, which is why the state kept in this object across requests
// needs locking.
PostFilePlugIn::PostFilePlugIn(PostFileOptionsManager& options, BufferDirCounter::Clock clock)
    : HTTPPlugIn(U8("PostFile"), ThreadPerRequest), m_options(options), m_counter(std::move(clock))
{
    AddPath(U8("cgi-bin/qvtrennavar/PostFile.exe"));
}

PostFilePlugIn::~PostFilePlugIn() = default;

// No failure of the request or of its error answer leaves this method. An error becomes the text
// of the answer as long as no response has begun; after that it is only logged.
void PostFilePlugIn::Run(std::unique_ptr<HTTPPlugInInterface> channel)
{
    HTTPClientWriter writer(*channel);
    channel->SetPluginTimeout(m_options.GetTimeOutInterval());
    try {
        ProcessRequestHelper(*channel, writer);
    } catch (...) {
        const AutoUString<UTF8> diag = MakeDiagnosticMessage();
        const std::string text = "\r\nError: " + Text(diag.Ref()) + "\r\n";
        if (IsLogging(U8("debug")))
            LogStreamHandler(U8("debug"), U8("")) << " PostFile error: " << Ref(text);
        channel->LogError(U8("PostFile: "), Ref(text));
        try {
            if (!channel->ResponseStarted())
                CGIUtility::TextResponse(writer, diag.Ref());
            // Reads and drops what is left of the body, since many failures, such as a digest of
            // the wrong length, come before any of it was read.
            ReadReader(*channel, DataReceiver::Ignore());
        } catch (...) {
        }
    }
}

void PostFilePlugIn::ProcessRequestHelper(HTTPPlugInInterface& channel, ClientWriter& writer)
{
    const HTTPRequestPtr request = channel.Parameters();
    if (request->method != HTTPMethod::POST)
        Fail("this script only accepts POST operations");
    const std::string url = Text(request->url.UTextWithFragment());
    const size_t question = url.find('?');
    if (question == std::string::npos)
        Fail("no query parameters specified -- no hash value specified");

    // Stands ahead of the parsing, so it applies to client and console uploads alike.
    if (m_options.IsCheckOnFreeDiskSpaceEnabled()) {
        const uint64_t minimum = m_options.GetMinFreeDiskSpaceMB() * 1048576;
        const uint64_t free = CalculateFreeSpace(m_options.GetBufferDirectory());
        // Free space equal to the minimum is enough, and a result of UINT64_MAX is never treated
        // as a shortage.
        if (free != UINT64_MAX && free < minimum) {
            const std::string text = "Insufficient disk space. Current disk space: " + std::to_string(free) +
                                     " bytes. Minimum disk space required: " + std::to_string(minimum) + " bytes.";
            if (IsLogging(U8("critical")))
                LogStreamHandler(U8("critical"), U8("")) << Ref(text);
            Fail(text);
        }
    }

    std::string query = url.substr(question + 1);
    // The URL was taken with its fragment, which would otherwise become part of the last value:
    // "sha1=ab#x" is cut to "sha1=ab".
    const size_t fragment = query.find('#');
    if (fragment != std::string::npos)
        query.resize(fragment);
    const PostFileRequest parsed = ParsePostFileQuery(query);
    // Start and end may be equal, which is a range of one byte. A request without a range has 0
    // for both and passes.
    if (parsed.end < parsed.start)
        Fail("invalid range value (start > end)");
    // One past the last byte must be a position.
    if (parsed.end == UINT64_MAX)
        Fail("invalid range value (end too large)");

    // The console branch leaves before the digest and total checks below, which are those of
    // client uploads.
    if (!parsed.wwwName.empty()) {
        if (!parsed.tag.empty() && parsed.protocolVersion == 0)
            Fail("Invalid operation");
        ConsoleUpload(channel, writer, parsed);
        return;
    }

    ThrowIfInvalidHashOrSize(parsed, true);
    // A range that ends at or past the total could never complete the file.
    if (!parsed.IsEmptyFile() && parsed.end >= parsed.total)
        Fail("invalid range value (end >= total size)");
    // ByteRange would give 0 to 1 for an empty file and CopyRange would then fail for want of a
    // byte, so the empty file gets a range of length 0.
    const Range<uint64_t> range = parsed.IsEmptyFile() ? Range<uint64_t>{0, 0} : parsed.ByteRange();
    // The digest is known to be present because ThrowIfInvalidHashOrSize threw otherwise.
    const OpenSSLHashValue& expected = parsed.digest.Value();
    const FileLocation bufferDirectory = m_options.GetBufferDirectory();
    const FileLocation tempDirectory = bufferDirectory.Child(U8("Temp"));
    MakeUploadDirectory(tempDirectory, uploadDirectoryMode);
    const FileLocation handOver = m_options.UploadManagerBufferDir();
    // The name depends on the digest alone, so later chunks, even from another sender, find the
    // same file and carry on with it.
    const FileLocation chunkFile = tempDirectory.Child(Ref("_" + expected.AsHexString()));

    const std::shared_ptr<std::mutex> turn = ChunkFileTurn(Text(chunkFile.PathRef()));
    // Held until the method returns, through the answer and the error handling, so a bad chunk
    // file is removed before the next request for it looks at its size. The pointer is declared
    // before the guard and so keeps the mutex alive until it is unlocked.
    std::lock_guard<std::mutex> hold(*turn);
    try {
        UnixPlatform::UnixFileInfo info;
        // Only an upload without a chunk file can be turned away. One that has begun may go on in
        // a full buffer, since completing it is what moves its file out of "Temp".
        if (info.Set(chunkFile) != 0 &&
            m_counter.IsOverloaded(bufferDirectory, tempDirectory, m_options.GetBufferDirectoryMaxCount(),
                                   m_options.GetBufferDirectoryMaxSize())) {
            if (IsLogging(U8("critical")))
                LogStreamHandler(U8("critical"), U8(""))
                    << "Overloaded buffer directory reached" << ", maxsize=" << m_options.GetBufferDirectoryMaxSize()
                    << " bytes" << ", maxcount=" << m_options.GetBufferDirectoryMaxCount();
            Fail("Overloaded buffer directory. Try again later.");
        }
        const uint64_t held =
            DoClientUpload(chunkFile, tempDirectory, handOver, range, parsed.total, expected, channel);
        SendResponse(held, writer);
    } catch (...) {
        // Has to be called inside the handler, because it rethrows the current exception.
        TranslateUploadError(chunkFile);
    }
}

// The order of the checks decides the message: a text with a wrong character is reported as such
// even if its length is wrong too. The first check also guards the later use of the digest's
// value.
void PostFilePlugIn::ThrowIfInvalidHashOrSize(const PostFileRequest& request, bool emptyFileAllowed)
{
    if (request.digest.IsNull() || request.digestText.empty())
        Fail("no hash value specified");
    for (char c : request.digestText)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            Fail("the hash value contained a character which is not allowed.");
    // Two hex digits for each byte: 20 bytes for SHA-1, 32 for SHA-256.
    const size_t digits = request.digest.Value().AlgorithmOrZero() == kSHA1 ? 40 : 64;
    if (request.digestText.size() != digits)
        Fail("invalid hash value length");
    if (request.total == 0 && !(emptyFileAllowed && request.IsEmptyFile()))
        Fail("total size of file cannot be 0 (possibly invalid or missing range value)");
}

void PostFilePlugIn::ThrowIfConsoleAreUploadsNotAllowed(const HTTPPlugInInterface& channel) const
{
    // Tested first: while the setting is off, neither a certificate nor a listed address helps.
    if (!m_options.AreConsoleUploadsAllowed())
        Fail("Invalid operation");
    // Console files are published by the web root: only a computer with a valid certificate or a listed
    // address may place them.
    if (channel.Parameters()->connection.CertificateMark() == 1)
        return;
    if (!m_options.IsConsoleUploadAddressAllowed(channel.GetClientIPAddress()))
        Fail("Invalid operation");
}

// A missing file gives 0 just like an empty one, so callers cannot tell them apart by this result.
// DoClientUpload therefore asks about waiting files only when the total is not 0; otherwise an
// absent file would seem to match.
uint64_t PostFilePlugIn::GetFileSize(const FileLocation& location)
{
    UnixPlatform::UnixFileInfo info;
    if (info.Set(location) != 0 || info.state == 2 || info.state == 3)
        return 0;
    return info.target.st_size > 0 ? static_cast<uint64_t>(info.target.st_size) : 0;
}

void PostFilePlugIn::ReadClientChunk(const FileLocation& chunkFile, const Range<uint64_t>& range, DataReader& body,
                                     int32_t nid)
{
    // A chunk is appended only if it starts exactly where the file ends. Otherwise nothing is read
    // or written and the caller reports the size held: with 1024 bytes held, a repeated chunk from
    // 0 is answered with 1024 and the sender can go on from there.
    if (GetFileSize(chunkFile) != range.begin)
        return;
    FileAppendingDataSink sink;
    try {
        CopyRange(body, range, sink(chunkFile), nullptr);
    } catch (...) {
        // After a failed append the running digests may no longer agree with the file, so they are
        // dropped. DoClientUpload digests the whole file when it has no running ones.
        m_digests.Forget(chunkFile);
        throw;
    }
    // Digested while the sender sends the next chunk.
    m_digests.Appended(chunkFile, nid, range.begin, range.end);
}

// Returns the number of bytes held: less than the total while chunks are outstanding, the total
// once the file is complete. The caller must hold the chunk file's turn, since size check, append
// and move have to see the same file.
uint64_t PostFilePlugIn::DoClientUpload(const FileLocation& chunkFile, const FileLocation& tempDirectory,
                                        const FileLocation& handOverDirectory, const Range<uint64_t>& range,
                                        uint64_t total, const OpenSSLHashValue& expected, DataReader& body)
{
    // A chunk of a file that is finished and waiting in the hand-over (the last chunk again, its answer lost
    // or the relay killed after taking it) is answered with the total: told 0, the sender would send the
    // whole file again. Only a chunk past the start searches the hand-over's files: a first chunk is also
    // what every new upload sends.
    if (total != 0 && GetFileSize(chunkFile) == 0 &&
        IsWaitingInHandOver(handOverDirectory, expected, total, range.begin > 0))
        return total;
    ReadClientChunk(chunkFile, range, body, expected.GetAlgorithm());
    // Read from the file, not worked out from the range, because the chunk may have been skipped.
    const uint64_t size = GetFileSize(chunkFile);
    // Possible when requests for one digest name different totals: 2000 bytes held from an upload
    // announced as 4000 are too many for a request that says 1000. The exception makes
    // TranslateUploadError delete the file.
    if (size > total) {
        m_digests.Forget(chunkFile);
        throw FileSizeMismatch();
    }
    if (size != total)
        return size;
    // The digests kept up as the chunks came, else (an upload begun before a restart) the file read whole.
    const std::optional<RunningUploadDigests::Digests> running = m_digests.Finish(chunkFile, total);
    const EVP_MD* digest = EVPInitializer::The().Get(expected.GetAlgorithm());
    // Nothing is handed over before this comparison. On a mismatch the chunk file is deleted, so
    // the next attempt starts from byte 0.
    if ((running ? running->expected : HashFile(chunkFile, digest, 0)) != expected)
        throw HashMismatch();
    if (UploadManager::IsUploadManagerInstalled()) {
        // The hand-over name is the SHA-1 even if the file was announced by SHA-256. The running
        // digests hold both, which spares a second reading of the file.
        const std::string name = (running ? running->sha1 : SHA1Of(chunkFile, expected)).AsHexString();
        const FileLocation target = handOverDirectory.Child(Ref(name));
        SyncFile(chunkFile);
        MoveIntoPlaceDurably(chunkFile, target);
        // A file announced by SHA-1 is found by its name directly and needs no entry.
        if (expected.AlgorithmOrZero() != kSHA1)
            RememberHandOverName(expected, name);
    } else {
        FinishClientUpload(chunkFile, tempDirectory, handOverDirectory, body);
    }
    return total;
}

// Tries the cheapest way first: the file name for SHA-1, then the remembered name, and the
// digesting of waiting files only on request. Expects a total other than 0.
bool PostFilePlugIn::IsWaitingInHandOver(const FileLocation& handOverDirectory, const OpenSSLHashValue& expected,
                                         uint64_t total, bool search)
{
    const std::string hex = expected.AsHexString();
    if (expected.AlgorithmOrZero() == kSHA1)
        return GetFileSize(handOverDirectory.Child(Ref(hex))) == total;
    std::string remembered;
    {
        // The name is copied out so that the file access below happens without the lock.
        std::lock_guard<std::mutex> hold(m_handOverNamesLock);
        const auto found = m_handOverNames.find(hex);
        if (found != m_handOverNames.end())
            remembered = found->second;
    }
    // A remembered name proves nothing by itself, as the file may have been taken since; its size
    // is therefore looked up again.
    if (!remembered.empty() && GetFileSize(handOverDirectory.Child(Ref(remembered))) == total)
        return true;
    if (!search)
        return false;
    const EVP_MD* digest = EVPInitializer::The().Get(expected.GetAlgorithm());
    std::string match;
    try {
        // The callback does not stop the walk, so once a match is found the remaining entries are
        // just passed over. The size is compared before the digest, so only files of the right
        // length are read.
        ForEachDirectoryEntry(handOverDirectory, [&](const FileItem& item) {
            // "_" files there are never sent, and a match needs the whole content.
            if (!match.empty() || !item.IsFile() || item.Name().HasPrefix(U8("_"), false) ||
                FileItemSize(item) != total)
                return;
            if (HashFile(item.Location(), digest, 0) == expected)
                match = Text(item.Name().NameURef());
        });
    } catch (const FileIOError&) {
        // A file the manager took meanwhile, or no hand-over yet: nothing waits.
        return false;
    }
    if (match.empty())
        return false;
    // Spares the next request for this digest the same search.
    RememberHandOverName(expected, match);
    return true;
}

void PostFilePlugIn::RememberHandOverName(const OpenSSLHashValue& expected, const std::string& sha1Name)
{
    // Enough for the answers lost meanwhile; older ones are found by the search.
    constexpr size_t kRemembered = 4096;
    const std::string hex = expected.AsHexString();
    std::lock_guard<std::mutex> hold(m_handOverNamesLock);
    // A digest enters the order list only when it is new to the map, which keeps both at the same
    // entries. The 4097th new digest pushes out the one first entered; remembering a known digest
    // again does not move it back in the order.
    if (m_handOverNames.emplace(hex, sha1Name).second) {
        m_handOverNameOrder.push_back(hex);
        if (m_handOverNameOrder.size() > kRemembered) {
            m_handOverNames.erase(m_handOverNameOrder.front());
            m_handOverNameOrder.pop_front();
        }
    } else {
        // emplace leaves an existing entry as it was, so the name has to be replaced here.
        m_handOverNames[hex] = sha1Name;
    }
}

void PostFilePlugIn::SendResponse(uint64_t held, ClientWriter& writer)
{
    // The throttle is divided among the uploads counted: 1048576 with a count of 3 gives 262144
    // for each. The added 1 keeps the divisor above 0, and a throttle of 0 stays 0, meaning none.
    const uint64_t share = m_options.GetThrottleBPS() / (m_counter.GetUnderscoreCount() + 1);
    const std::string r = std::to_string(held) + "," + std::to_string(share) + "," +
                          std::to_string(m_options.GetChunkSize()) + "\r\n";
    // The line end inside r also closes the header line, so it must stay at the end of the text.
    CGIUtility::TextResponseWithHeaders(writer, Ref("Success: " + r), Ref("x-kiv-upload-result: Success=" + r));
}

void PostFilePlugIn::TranslateUploadError(const FileLocation& chunkFile)
{
    try {
        // Sorts the current exception by type. The kinds caught below mean that the file cannot be
        // completed, so it is deleted before the client gets its message. Others pass through with
        // the chunk file left in place, and the upload can be continued.
        throw;
    } catch (const GUIDNotInHashMap&) {
        ForceNonexistence(chunkFile);
        Fail("GUID not found in hash map.  Upload may have been interrupted.");
    } catch (const HashMismatch&) {
        ForceNonexistence(chunkFile);
        Fail("Hash mismatch.  File may have been corrupted.");
    } catch (const FileSizeMismatch&) {
        ForceNonexistence(chunkFile);
        Fail("File size mismatch.  File may have been corrupted.");
    }
}

// The lookup and the creation happen under one lock; otherwise two requests could each make a
// mutex for the same file and both go ahead. The caller locks the returned mutex after this lock
// is released, so waiting for one file does not hold up the others.
std::shared_ptr<std::mutex> PostFilePlugIn::ChunkFileTurn(const std::string& path)
{
    std::lock_guard<std::mutex> hold(m_turnsLock);
    // The map holds weak pointers, so an entry expires when the last request using it ends.
    // Clearing these on each call keeps the map from growing with every file ever sent.
    for (auto entry = m_turns.begin(); entry != m_turns.end();) {
        if (entry->second.expired())
            entry = m_turns.erase(entry);
        else
            ++entry;
    }
    // For a new path the index operator adds an empty weak pointer, whose lock gives null and
    // leads to the creation below.
    std::shared_ptr<std::mutex> turn = m_turns[path].lock();
    if (!turn) {
        turn = std::make_shared<std::mutex>();
        m_turns[path] = turn;
    }
    return turn;
}
