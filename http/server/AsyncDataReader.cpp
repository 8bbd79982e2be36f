/*
 * Sends HTTP/1.1 responses in steps to a writer that may take less than it is offered. One reader
 * holds a whole response as text; the other holds a head and then streams a file or a range of it,
 * directly from file to socket where the writer can, otherwise through its own buffer. Each Write
 * returns the bytes taken and keeps the unsent rest for the next call.
 */
#include "http/server/AsyncDataReader.h"

#include <errno.h>
#include <sys/sendfile.h>

#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"
#include "text/time/TimeText.h"
#include "text/time/TimeZone.h"

// Returns the bytes sent, 0 when the socket would block, -1 when the caller has to copy the bytes
// itself, and -2 when the file has ended. Other errors throw.
int64_t AsyncSocketWriter::WriteFile(int descriptor, uint64_t offset, uint32_t count)
{
    const int32_t s = m_socket.PlainDescriptor();
    if (s == -1) return -1;
    // sendfile advances this local value and leaves the descriptor's own offset alone, so the
    // caller must move its position by the result.
    off_t position = static_cast<off_t>(offset);
    for (;;) {
        const ssize_t n = ::sendfile(s, descriptor, &position, count);
        if (n > 0) return n;
        if (n == 0) return -2;  // the file ended before the range
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno == EINVAL || errno == ENOSYS) return -1;
        Sockets::ThrowLastSocketError();
    }
}

AsyncHTTPResponseReader::AsyncHTTPResponseReader(const HTTPResponse& response, ConstData commonHeaders)
{
    m_text = "HTTP/1.1 " + std::to_string(response.status) + " " + HTTPText::Std(ReasonPhrase(response.status)) +
             "\r\n";
    m_text.append(commonHeaders.Chars(), commonHeaders.Length());
    for (auto i = response.headers.begin(); i != response.headers.end(); ++i)
        m_text += HTTPText::Std(i.Name()) + ": " + HTTPText::Std(i.Value()) + "\r\n";
    // Added only when the response brings no length of its own, which would otherwise be followed
    // by a second one.
    if (!response.headers.Has(U8("Content-Length")))
        m_text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    m_text += "\r\n";
    m_text += response.body;
    // Taken last because it views m_text: a later append could move the characters.
    m_unsent = ConstBuffer(HTTPText::Bytes(m_text));
}

uint32_t AsyncHTTPResponseReader::Write(AsyncDataWriter& writer, uint32_t max)
{
    const unsigned n = m_unsent.Left() < max ? m_unsent.Left() : max;
    ConstBuffer offer(m_unsent.Rest().Start(), m_unsent.Rest().Start() + n);
    writer.Write(offer);
    // The writer shortens the offer by what it takes: 1000 bytes offered with 400 left means 600
    // were taken.
    const unsigned taken = n - offer.Left();
    m_unsent.Skip(taken);
    return taken;
}

AsyncHTTPFileReader::AsyncHTTPFileReader(std::unique_ptr<FileReadingPath> file, ByteRange range,
                                         Instant lastModified, const HTTPResponse& headers, ConstData commonHeaders)
    : m_path(std::move(file))
{
    const uint64_t length = m_path->Length();
    uint64_t first = range.first, last = range.second;
    // For an empty file this wraps to the largest uint64_t, so nothing is clamped; the length test
    // in m_partial then selects a plain 200 with length 0.
    const uint64_t top = length - 1;
    if (first > top) first = top;
    if (last > top) last = top;
    // For a file of 1000 bytes, the range 500-2000 is clamped to 500-999 and sent as 206 with 500
    // bytes. A range that covers the whole file is answered with 200 and no Content-Range.
    m_partial = length != 0 && (first != 0 || last != top);
    m_fileReader.Start(*m_path, m_partial ? first : 0);
    m_remaining = m_partial ? last - first + 1 : length;

    std::string head = m_partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head.append(commonHeaders.Chars(), commonHeaders.Length());
    if (m_partial)
        head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                std::to_string(length) + "\r\n";
    head += "Content-Length: " + std::to_string(m_remaining) + "\r\n";
    const auto date = TimeToText(lastModified, TimeZone::GMT());
    head += "Last-Modified: " + std::string(date.CString(), date.Length()) + "\r\n";
    for (auto i = headers.headers.begin(); i != headers.headers.end(); ++i)
        head += HTTPText::Std(i.Name()) + ": " + HTTPText::Std(i.Value()) + "\r\n";
    head += "\r\n";
    // The head is kept whole, however long: a head cut short would lose its closing line break.
    m_buffer.assign(head.begin(), head.end());
}

// Buffered bytes count as well: the file part may be read completely while some of it still waits
// to be sent.
bool AsyncHTTPFileReader::Finished() const { return Buffered() == 0 && (m_fileEnded || m_remaining == 0); }

uint32_t AsyncHTTPFileReader::Write(AsyncDataWriter& writer, uint32_t max)
{
    if (Buffered() == 0 && m_remaining != 0 && !m_fileEnded) {
        // The head is out: file bytes may go from the file to the socket without passing through here.
        const uint32_t count = m_remaining < max ? static_cast<uint32_t>(m_remaining) : max;
        const int64_t sent = writer.WriteFile(m_path->Descriptor(), m_fileReader.Position(), count);
        // A result of 0 also returns, as the socket has no room. Only -1 goes on to the buffered
        // path, with position and remainder untouched.
        if (sent >= 0) {
            m_fileReader.SetPosition(m_fileReader.Position() + uint64_t(sent));
            m_remaining -= uint64_t(sent);
            return static_cast<uint32_t>(sent);
        }
        if (sent == -2) {
            m_fileEnded = true;
            return 0;
        }
    }
    if (Buffered() < max && m_remaining != 0 && !m_fileEnded) {
        // Bytes already sent are removed before the buffer grows, so it ends up max bytes long:
        // with 100 unsent and max 4096, there is room to read 3996 more.
        if (m_front != 0) {
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_front));
            m_front = 0;
        }
        const std::size_t used = m_buffer.size();
        m_buffer.resize(used + (max - Buffered()));
        Buffer free(m_buffer.data() + used, m_buffer.data() + m_buffer.size());
        m_fileReader >> free;
        // Reading moves the start of the free part forward, so the distance covered is the number
        // of bytes read; none means the file has ended.
        uint64_t n = static_cast<uint64_t>(free.Free().Start() - (m_buffer.data() + used));
        if (n == 0) m_fileEnded = true;
        // The read may run past the range. The surplus is cut off so that no more than the
        // announced Content-Length goes out.
        if (n > m_remaining) n = m_remaining;
        m_remaining -= n;
        m_buffer.resize(used + static_cast<std::size_t>(n));
    }
    const uint32_t buffered = Buffered();
    const uint32_t n = buffered < max ? buffered : max;
    ConstBuffer offer(m_buffer.data() + m_front, m_buffer.data() + m_front + n);
    writer.Write(offer);
    const uint32_t taken = n - offer.Left();
    m_front += taken;
    if (m_front == m_buffer.size()) {
        m_buffer.clear();
        m_front = 0;
    }
    return taken;
}

AsyncCountingHTTPFileReader::~AsyncCountingHTTPFileReader()
{
    // The count drops when the reader is destroyed, whether or not the response was sent in full;
    // without a counter there is nothing to lower.
    if (m_counter) {
        auto count = m_counter->Acquire();
        --*count;
    }
}
