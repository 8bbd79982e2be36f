// The chunk exchange of the upload manager with its parent: one POST per chunk, the parent's answer
// header telling where the next chunk starts.

#include "results/UploadManager.h"

#include "formats/URL.h"
#include "http/client/HTTPRequester.h"
#include "logging/MakeDiagnosticMessage.h"
#include "text/time/Instant.h"
#include "platform/FileOperations.h"
#include "platform/FileReading.h"
#include "platform/FileWriting.h"
#include "platform/TextFiles.h"
#include "results/FileItemSize.h"
#include "results/UploadManagerLog.h"
#include "text/StringAlgorithms.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kProbeLength = 200;
constexpr uint32_t kMinimumChunk = 1024;
// The chunk is staged in pieces of this size: at 1 KiB a piece the four system calls of each piece were
// the cost of a large chunk's hand-over. Memory stays independent of the chunk size.
constexpr size_t kCopyPiece = 256 * 1024;
constexpr uint64_t kShortBody = 512;

std::string Text(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    if (text.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The first run of decimal digits at or after the offset; 0 without one. Digits past what fits wrap no
// further: the value stops growing at the maximum.
uint64_t FirstNumber(const std::string& text, size_t offset)
{
    size_t at = offset;
    while (at < text.size() && !std::isdigit(static_cast<unsigned char>(text[at])))
        ++at;
    uint64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::string UploadManager::ParentBaseURL() const
{
    return StartsWithIgnoringCase(m_parentURL, "http") ? m_parentURL : parentRelayHost + m_parentURL;
}

void UploadManager::SayParentFailure(const std::string& file)
{
    const std::string key = CaughtParentFailureKey();
    if (key.empty())
        return;
    const std::string parent = ParentBaseURL();
    m_road.Failed(key + " " + parent,
                  "UploadManager: uploading file '" + file + "' to the parent " + parent +
                      " (from _KIVRelay_UploadManager_ParentRelayHost and _KIVRelay_UploadManager_ParentURL) failed: " +
                      Text(MakeDiagnosticMessage().Ref()) +
                      "; uploads stay buffered and go up once the parent answers there",
                  Instant::Now());
}

URL UploadManager::GetParentURL(const std::string& name, const std::string& value, uint64_t start, uint64_t end,
                                uint64_t size) const
{
    const std::string base = ParentBaseURL();
    // An empty file has no byte for a range to name: it goes as its total alone.
    const std::string text =
        base + "?" + name + "=" + value +
        (size == 0 ? std::string("&totalsize=0")
                   : "&range=" + std::to_string(start) + "," + std::to_string(end) + "," + std::to_string(size));
    return URL(Ref(text));
}

uint32_t UploadManager::UploadChunk()
{
    if (m_currentIndex >= m_files.size())
        return 1000;
    uint64_t length = std::max(chunkSize, kMinimumChunk);
    if (m_parentChunkSize != 0 && m_parentChunkSize < kMinimumChunk)
        m_parentChunkSize = kMinimumChunk;
    if (m_position == 0) {
        m_fileStart = m_clock();
        m_bytesSent = 0;
        length = kProbeLength;
    }
    if (m_parentChunkSize != 0 && m_parentChunkSize < length)
        length = m_parentChunkSize;

    const FileItem& entry = m_files[m_currentIndex];
    if (entry.info.state == 3)
        throw FileItemError(entry.Location(), 0);
    m_fileSize = FileItemSize(entry);
    // A file listed larger than it is now, or a parent ahead of the file, ends the call as a read error.
    if (m_position > m_fileSize)
        throw FileItemError(entry.Location(), 0);
    if (m_fileSize - m_position < length)
        length = m_fileSize - m_position;
    const uint64_t start = m_position;
    // Only an empty file has no byte to send (GetParentURL names no range for it).
    const uint64_t end = length == 0 ? start : m_position + length - 1;
    const std::string name = Text(entry.Name().NameURef());
    if (m_position == 0)
        m_log.LogMessage(Ref("Starting upload of file '" + name + "' of size " + std::to_string(m_fileSize)));

    TempFile chunk(m_temporaryLocation);
    {
        FileReadingPath source(entry.Location(), false);
        UnixPlatform::FileReader reader;
        reader.Start(source, m_position);
        FileWritingPath target(chunk.Location(), FileWritingPath::OpenNewFileOrAsNewFile());
        FileWriter writer(target, 0);
        m_bytesSent += length;
        std::vector<unsigned char> piece(static_cast<size_t>(std::min<uint64_t>(length, kCopyPiece)));
        for (uint64_t left = length; left > 0;) {
            ThrowOnInterrupt();
            const size_t now = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
            reader >> Data(piece.data(), now);
            writer << ConstData(piece.data(), now);
            left -= now;
        }
    }

    const FileName responseName(Ref(Text(chunk.Location().Name().NameURef()) + "_reponse"));
    const FileLocation responseLocation = chunk.Location().Sibling(responseName);
    TempFile response(responseLocation);
    const HTTPResponse answer =
        requester->Post(GetParentURL("sha1", name, start, end, m_fileSize), chunk.Location(), HTTPHeaders(),
                        HTTPRequestOptions());
    m_road.Succeeded();
    WriteUStringToFile(Ref(answer.body), response.Location());

    uint64_t wait = 0;
    if (!ParseResult(Text(answer.headers.ValueOrEmpty(U8("x-kiv-upload-result"))), entry.Name(),
                     response.Location())) {
        m_position = 0;
        const uint32_t old = m_chunkBackOff;
        m_chunkBackOff = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(uint64_t(old) * 2, 1000), 30000));
        const std::string seconds = std::to_string(m_chunkBackOff / 1000);
        if (old == 30000) {
            ++m_currentIndex;
            m_log.LogMessage(Ref("Error uploading file '" + name + "', moving to next file in " + seconds +
                                 " second(s)"));
        } else {
            m_log.LogMessage(Ref("Error uploading file '" + name + "', restarting in " + seconds + " second(s)"));
        }
        wait = m_chunkBackOff;
    } else {
        uint64_t rate = throttleKBPS * 1024;
        if (m_parentThrottle != 0 && m_parentThrottle < rate)
            rate = m_parentThrottle;
        if (rate != 0) {
            const uint64_t dueMs = m_bytesSent * 1000 / rate;
            const int64_t elapsed = (m_clock() - m_fileStart).Microseconds();
            const uint64_t dueUs = dueMs * 1000;
            if (elapsed < 0 || static_cast<uint64_t>(elapsed) < dueUs)
                wait = (dueUs - static_cast<uint64_t>(std::max<int64_t>(elapsed, 0))) / 1000;
        }
        if (m_position != kProbeLength)
            m_chunkBackOff = 0;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(wait, 100), 100000));
}

bool UploadManager::ParseResult(const std::string& resultHeader, const FileName& fileName,
                                const FileLocation& responseFile)
{
    std::string refusal;
    if (StartsWithIgnoringCase(resultHeader, "Success=")) {
        const std::string fields = resultHeader.substr(8);
        const uint64_t next = FirstNumber(fields, 0);
        const size_t first = fields.find(',');
        if (first == std::string::npos) {
            refusal = "Error: invalid result header in server response (first comma not found)";
        } else {
            const uint64_t throttle = FirstNumber(fields, first + 1);
            const size_t second = fields.find(',', first + 1);
            if (second == std::string::npos) {
                refusal = "Error: invalid result header in server response (second comma not found)";
            } else {
                const uint64_t announced = FirstNumber(fields, second + 1);
                m_parentChunkSize = static_cast<uint32_t>(std::min<uint64_t>(announced, UINT32_MAX));
                m_parentThrottle = throttle;
                m_position = next;
                const std::string name = Text(fileName.NameURef());
                const int64_t seconds = (m_clock() - m_fileStart).Microseconds() / 1000000;
                const std::string progress = name + ": " + std::to_string(m_position) + " of " +
                                             std::to_string(m_fileSize) + " bytes in " + std::to_string(seconds) +
                                             " seconds";
                if (m_position == m_fileSize) {
                    const FileLocation file = m_files[m_currentIndex].Location();
                    m_log.LogMessage(Ref("Successfully uploaded file '" + Text(file.GetDisplayPath().Ref()) + "'"));
                    ForceNonexistence(file);
                    m_position = 0;
                    ++m_currentIndex;
                }
                SetUploadProgress(progress, false);
                return true;
            }
        }
    } else {
        UnixPlatform::UnixFileInfo info;
        if (info.Set(responseFile) == 0 && info.state == 0 && S_ISREG(info.target.st_mode) &&
            static_cast<uint64_t>(info.target.st_size) < kShortBody) {
            const std::string body = ReadFileIntoRawString(responseFile);
            refusal = Text(TrimAsciiWhitespace(Ref(body)));
        }
        if (refusal.empty())
            refusal = "Error: invalid or missing result header in server response";
    }
    SetUploadProgress(refusal, true);
    return false;
}
