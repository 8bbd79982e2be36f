#include "http/server/static/FileAnswer.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

#include "core/AsciiNumerals.h"
#include "http/server/HTTPDate.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/TransferThrottle.h"
#include "platform/FileErrors.h"
#include "text/StringAlgorithms.h"

ByteRange ParseRangeHeader(const HTTPHeaders& headers, bool* given)
{
    if (given) *given = false;
    ByteRange range(0, ~uint64_t(0));
    const std::string value = HTTPText::Std(headers.ValueOrEmpty(U8("Range")));
    if (value.compare(0, 6, "bytes=") != 0) return range;
    const std::string rest = value.substr(6);
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos) return range;
    const std::string head = rest.substr(0, dash);
    const std::string tail = rest.substr(dash + 1);
    const UStringRef<UTF8> first = TrimAsciiWhitespace(HTTPText::Ref(head));
    const UStringRef<UTF8> last = TrimAsciiWhitespace(HTTPText::Ref(tail));
    range.first = ReadAsciiDecimalNumeral64(ConstData(first.begin(), first.begin() + first.SizeInUnits()));
    if (!last.IsEmpty())
        range.second = ReadAsciiDecimalNumeral64(ConstData(last.begin(), last.begin() + last.SizeInUnits()));
    if (range.first > range.second) throw InvalidRange();
    if (given) *given = true;
    return range;
}

HTTPResponse RangeNotSatisfiable(uint64_t length)
{
    HTTPResponse r = ErrorHTTPResponse(416);
    const std::string range = "bytes */" + std::to_string(length);
    r.Header(U8("Content-Range"), HTTPText::Ref(range));
    return r;
}

namespace {

// Storage of finished file answers, kept for the next ones on the same thread: a small answer's head and
// body are more than the allocator keeps at hand, and storage got afresh (and given back) each time costs
// more than the rest of the answer's set-up.
struct KeptStorage {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity = 0;
};
constexpr unsigned cKeptStorages = 4;
thread_local KeptStorage keptStorages[cKeptStorages];

// Storage of at least the capacity asked for and at most twice that (a piece at most, unless more was
// asked), so that no answer holds much more than it needs; capacity is set to what it has.
std::unique_ptr<unsigned char[]> TakeStorage(std::size_t& capacity)
{
    const std::size_t most = std::max(capacity, std::min(2 * capacity, AsyncHTTPFileReader::cPieceSize));
    for (KeptStorage& kept : keptStorages) {
        if (kept.bytes && kept.capacity >= capacity && kept.capacity <= most) {
            capacity = kept.capacity;
            return std::move(kept.bytes);
        }
    }
    return std::unique_ptr<unsigned char[]>(new unsigned char[capacity]);
}

void KeepStorage(std::unique_ptr<unsigned char[]> bytes, std::size_t capacity)
{
    if (!bytes) return;
    for (KeptStorage& kept : keptStorages) {
        if (!kept.bytes) {
            kept.bytes = std::move(bytes);
            kept.capacity = capacity;
            return;
        }
    }
}

}  // namespace

namespace {

std::string FieldLinesOf(const HTTPResponse& response)
{
    std::string text;
    AppendFieldLines(text, response);
    return text;
}

// The head's pieces, copied one after another into storage sized for them all.
class HeadPieces {
public:
    void Add(const char* text, std::size_t length)
    {
        m_pieces[m_count++] = {text, length};
        m_length += length;
    }
    void Add(const char* text) { Add(text, std::strlen(text)); }
    void Add(ConstData bytes) { Add(bytes.Chars(), bytes.Length()); }
    // The decimal numeral, kept in the object's own storage.
    void AddNumber(uint64_t value)
    {
        char* const begin = m_numerals[m_numeralCount++];
        Add(begin, static_cast<std::size_t>(std::to_chars(begin, begin + 20, value).ptr - begin));
    }
    std::size_t Length() const { return m_length; }
    void CopyTo(unsigned char* out) const
    {
        for (unsigned i = 0; i < m_count; ++i) {
            std::memcpy(out, m_pieces[i].first, m_pieces[i].second);
            out += m_pieces[i].second;
        }
    }

private:
    std::pair<const char*, std::size_t> m_pieces[20];
    unsigned m_count = 0;
    char m_numerals[4][20];
    unsigned m_numeralCount = 0;
    std::size_t m_length = 0;
};

}  // namespace

AsyncHTTPFileReader::AsyncHTTPFileReader(std::unique_ptr<FileReadingPath> file, ByteRange range,
                                         Instant lastModified, const HTTPResponse& headers, ConstData commonHeaders,
                                         uint64_t knownLength)
    : AsyncHTTPFileReader(std::move(file), range, lastModified, HTTPText::Bytes(FieldLinesOf(headers)), commonHeaders,
                          knownLength)
{
}

AsyncHTTPFileReader::AsyncHTTPFileReader(std::unique_ptr<FileReadingPath> file, ByteRange range,
                                         Instant lastModified, ConstData fieldLines, ConstData commonHeaders,
                                         uint64_t knownLength)
    : m_path(std::move(file))
{
    struct stat st;
    const uint64_t length = knownLength != ~uint64_t(0)                ? knownLength
                            : ::fstat(m_path->Descriptor(), &st) == 0 ? static_cast<uint64_t>(st.st_size)
                                                                       : m_path->Length();
    uint64_t first = range.first, last = range.second;
    const uint64_t top = length - 1;
    if (first > top) first = top;
    if (last > top) last = top;
    m_partial = length != 0 && (first != 0 || last != top);
    m_position = m_partial ? first : 0;
    m_remaining = m_partial ? last - first + 1 : length;

    HeadPieces head;
    head.Add(m_partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n");
    head.Add(commonHeaders);
    if (m_partial) {
        head.Add("Content-Range: bytes ");
        head.AddNumber(first);
        head.Add("-", 1);
        head.AddNumber(last);
        head.Add("/", 1);
        head.AddNumber(length);
        head.Add("\r\n", 2);
    }
    head.Add("Content-Length: ");
    head.AddNumber(m_remaining);
    head.Add("\r\nLast-Modified: ");
    const HTTPDate modified = HTTPDate::Of(lastModified);
    head.Add(modified.Text().data(), modified.Text().size());
    head.Add("\r\n", 2);
    head.Add(fieldLines);
    head.Add("\r\n", 2);
    // The head is kept whole, however long: a head cut short would lose its closing line break. A small
    // body joins it in the same storage, so that both go out in one write.
    const std::size_t size = head.Length();
    const std::size_t small = m_remaining < cDirectSendThreshold ? static_cast<std::size_t>(m_remaining) : 0;
    Grow(std::max(size, std::min(cPieceSize, size + small)));
    head.CopyTo(m_buffer.get());
    m_end = size;
    m_headLength = size;
}

AsyncHTTPFileReader::~AsyncHTTPFileReader()
{
    KeepStorage(std::move(m_buffer), m_capacity);
    if (m_counter) {
        auto count = m_counter->Acquire();
        --*count;
    }
}

void AsyncHTTPFileReader::Grow(std::size_t capacity)
{
    if (capacity <= m_capacity) return;
    std::unique_ptr<unsigned char[]> grown = TakeStorage(capacity);
    const std::size_t buffered = m_end - m_front;
    if (buffered) std::memcpy(grown.get(), m_buffer.get() + m_front, buffered);
    KeepStorage(std::move(m_buffer), m_capacity);
    m_buffer = std::move(grown);
    m_capacity = capacity;
    m_front = 0;
    m_end = buffered;
}

bool AsyncHTTPFileReader::Finished() const { return Buffered() == 0 && (m_fileEnded || m_remaining == 0); }

uint32_t AsyncHTTPFileReader::Write(AsyncDataWriter& writer, uint32_t max)
{
    uint32_t taken = 0;
    if (m_sinkTakesFiles && m_headOnly && m_remaining >= cDirectSendThreshold && Buffered() < max) {
        // A large body: the head alone now, the body straight from the file below, never copied through
        // the buffer. Unpaced (a whole burst each call), held in full segments until the body is out: the head
        // joins the first file bytes, and each call's last partial segment waits for the next instead of leaving
        // as a packet of its own. A paced answer's bursts leave as they are written: its peer's arrival times
        // pace it.
        if (max < HTTPTransferThrottle::cMaximumBurst)
            ReleaseSegments(writer);
        else if (!m_holding)
            m_holding = writer.HoldSegments(true);
        const uint32_t n = Buffered();
        ConstBuffer offer(m_buffer.get() + m_front, m_buffer.get() + m_end);
        m_offered = true;
        writer.Write(offer);
        taken = n - offer.Left();
        m_front += taken;
        if (m_front == m_end) m_front = m_end = 0;
        if (Buffered() != 0) {
            m_refused = taken == 0 ? n : 0;
            return taken;
        }
        m_refused = 0;
        m_offered = false;
        m_headOnly = false;
    }
    if (m_sinkTakesFiles && Buffered() == 0 && m_remaining != 0 && !m_fileEnded) {
        // The head is out: file bytes may go from the file to the socket without passing through here.
        const uint32_t rest = max - taken;
        const uint32_t count = m_remaining < rest ? static_cast<uint32_t>(m_remaining) : rest;
        const int64_t sent = writer.WriteFile(m_path->Descriptor(), m_position, count);
        if (sent >= 0) {
            m_position += uint64_t(sent);
            m_remaining -= uint64_t(sent);
            if (m_remaining == 0) ReleaseSegments(writer);
            return taken + static_cast<uint32_t>(sent);
        }
        if (sent == -2) {
            m_fileEnded = true;
            ReleaseSegments(writer);
            return taken;
        }
        ReleaseSegments(writer);
        // This sink encrypts (or cannot take files): the body goes through the buffer, from this call on.
        m_sinkTakesFiles = false;
    }
    return taken + WriteBuffered(writer, max - taken);
}

void AsyncHTTPFileReader::ReleaseSegments(AsyncDataWriter& writer)
{
    if (!m_holding) return;
    writer.HoldSegments(false);
    m_holding = false;
}

void AsyncHTTPFileReader::Fill(uint32_t room)
{
    const std::size_t bound = std::min<std::size_t>(cPieceSize, room);
    if (Buffered() >= bound || m_remaining == 0 || m_fileEnded) return;
    uint64_t want = bound - Buffered();
    if (want > m_remaining) want = m_remaining;
    // A large body takes a whole piece's storage at once, not a little more at each burst.
    Grow(std::max<std::size_t>(Buffered() + static_cast<std::size_t>(want),
                               std::min<uint64_t>(cPieceSize, Buffered() + m_remaining)));
    m_headOnly = false;
    ssize_t got;
    do {
        got = ::pread(m_path->Descriptor(), m_buffer.get() + m_end, static_cast<std::size_t>(want),
                      static_cast<off_t>(m_position));
    } while (got < 0 && errno == EINTR);
    if (got < 0) ThrowFileError(m_path->Location(), errno);
    uint64_t n = static_cast<uint64_t>(got);
    m_position += n;
    if (n == 0) m_fileEnded = true;
    if (n > m_remaining) n = m_remaining;
    m_remaining -= n;
    m_end += static_cast<std::size_t>(n);
}

uint32_t AsyncHTTPFileReader::WriteBuffered(AsyncDataWriter& writer, uint32_t budget)
{
    uint32_t total = 0;
    while (total < budget) {
        const uint32_t room = budget - total;
        // Bytes once offered stay in place until taken; a buffer not offered yet (the head) may grow.
        if (Buffered() == 0 || !m_offered) Fill(room);
        const uint32_t buffered = Buffered();
        if (buffered == 0) break;
        uint32_t n = buffered < room ? buffered : room;
        if (n < m_refused) n = m_refused;
        ConstBuffer offer(m_buffer.get() + m_front, m_buffer.get() + m_front + n);
        m_offered = true;
        writer.Write(offer);
        const uint32_t taken = n - offer.Left();
        m_refused = taken == 0 ? n : 0;
        m_front += taken;
        if (m_front == m_end) {
            m_front = m_end = 0;
            m_offered = false;
        }
        total += taken;
        if (taken < n) break;
    }
    return total;
}
