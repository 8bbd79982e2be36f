/*
 * Puts answers on the wire without waiting for the socket: file ranges go through sendfile on a
 * plain socket, and answers in memory are built into one string, head and body together, then
 * offered piece by piece until the sink has taken them all.
 */
#include "http/server/loop/AsyncDataReader.h"

#include <errno.h>
#include <sys/sendfile.h>

#include <string>

#include "http/server/HTTPResponse.h"
#include "http/server/HTTPText.h"

// Besides the count sent, returns 0 when the socket has no room now and -2 when the file is
// shorter than the range. count must be above 0, as sendfile's 0 is read as the file's end.
int64_t AsyncSocketWriter::WriteFile(int descriptor, uint64_t offset, uint32_t count)
{
    const int32_t s = m_socket.PlainDescriptor();
    if (s == -1) return -1;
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

bool AsyncSocketWriter::HoldSegments(bool hold)
{
    if (m_socket.PlainDescriptor() == -1) return false;
    m_socket.HoldPartialSegments(hold);
    return true;
}

AsyncHTTPResponseReader::AsyncHTTPResponseReader(const HTTPResponse& response, ConstData commonHeaders)
{
    m_text = "HTTP/1.1 " + std::to_string(response.status) + " " + HTTPText::Std(ReasonPhrase(response.status)) +
             "\r\n";
    m_text.append(commonHeaders.Chars(), commonHeaders.Length());
    AppendFieldLines(m_text, response);
    if (!response.headers.Has(U8("Content-Length")))
        m_text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    m_text += "\r\n";
    m_headLength = m_text.size();
    m_text += response.body;
    // Points into m_text, which must not change from here on.
    m_unsent = ConstBuffer(HTTPText::Bytes(m_text));
}

uint32_t AsyncHTTPResponseReader::Write(AsyncDataWriter& writer, uint32_t max)
{
    unsigned n = m_unsent.Left() < max ? m_unsent.Left() : max;
    // After an offer of 16000 bytes of which none was taken, a call with max 4000 offers 16000
    // again, so the throttle's max may be exceeded here.
    if (n < m_refused) n = m_refused;
    ConstBuffer offer(m_unsent.Rest().Start(), m_unsent.Rest().Start() + n);
    writer.Write(offer);
    const unsigned taken = n - offer.Left();
    m_refused = taken == 0 ? n : 0;
    m_unsent.Skip(taken);
    return taken;
}
