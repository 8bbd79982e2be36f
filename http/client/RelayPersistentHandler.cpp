/*
 * Runs the reading side of the persistent connection on a thread of its own. The loop in
 * operator() pulls an eight-byte head and then the payload through a SocketReader; notifications
 * go inflated to the queue, and heartbeats restart the silence window. That window is checked
 * before each record and at each quiet second inside the reader. Failures leave the loop as
 * exceptions, which shut the socket down and set the reconnect event; an exit only shuts it down.
 * The connection object itself lives until the destructor has joined the thread.
 */
#include "http/client/RelayPersistentHandler.h"

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "http/server/HTTPText.h"
#include "http/server/tls/SSLSession.h"
#include "http/server/loop/Sockets.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "logging/RequirementFailure.h"

namespace {

class InflateFailed : public DebuggableException {};
class RecordTooLong : public DebuggableException {};

void Critical(const std::string& line)
{
    if (IsLogging(U8("critical"))) LogStreamHandler(U8("critical"), U8("")) << HTTPText::Ref(line);
}

void Debug(const char* line)
{
    if (IsLogging(U8("debug"))) LogStreamHandler(U8("debug"), U8("")) << line;
}

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more cannot run into
// the sign bit of an int. The bytes 00 01 00 00 give 256.
uint32_t LittleEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::atomic<RelayPersistentHandler::ClockFunction> g_clock{&Instant::Now};

}  // namespace

RelayPersistentHandler::ClockFunction RelayPersistentHandler::SetClock(ClockFunction clock)
{
    return g_clock.exchange(clock != nullptr ? clock : &Instant::Now);
}

RelayPersistentHandler::ClockFunction RelayPersistentHandler::Clock() { return g_clock.load(); }

std::string InflateZlib(const std::string& compressed, size_t limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw InflateFailed();
    std::string out;
    unsigned char chunk[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int result;
    do {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        // Bad data leaves by break, not by a throw, so that inflateEnd still frees zlib's state.
        // Empty input ends here too, with Z_BUF_ERROR.
        if (result != Z_OK && result != Z_STREAM_END) break;
        out.append(reinterpret_cast<char*>(chunk), sizeof chunk - stream.avail_out);
        // Tested after each chunk, so a stream that expands hugely yields at most 16 KiB beyond
        // the limit.
        if (out.size() > limit) break;
        // Input used up without the stream's end: a truncated stream.
    } while (result != Z_STREAM_END && (stream.avail_in != 0 || stream.avail_out == 0));
    inflateEnd(&stream);
    if (result != Z_STREAM_END || out.size() > limit) throw InflateFailed();
    return out;
}

SocketReader::SocketReader(int descriptor, SSL* session, const UnixPlatform::Event& stop,
                           const UnixPlatform::Event& exit, std::function<void()> onWake, std::string leading)
    : m_descriptor(descriptor), m_session(session), m_stop(stop), m_exit(exit), m_onWake(std::move(onWake)),
      m_leading(std::move(leading))
{
}

DataReader& SocketReader::operator>>(Buffer& out)
{
    if (!m_leading.empty()) {
        // With 20 leading bytes, an 8-byte head takes 8 and leaves 12 for the next read; the
        // buffer is then full and the socket is not touched.
        const size_t n = std::min<size_t>(out.FreeSpace(), m_leading.size() - m_leadingRead);
        std::memcpy(out.position, m_leading.data() + m_leadingRead, n);
        out.Advance(static_cast<unsigned>(n));
        m_leadingRead += n;
        if (m_leadingRead == m_leading.size()) {
            std::string().swap(m_leading);
            m_leadingRead = 0;
        }
    }
    while (!out.Full()) {
        // SSL_pending comes first: bytes already decrypted inside the TLS session do not make the
        // socket readable, and the select would sit out its second with data at hand.
        if (SSL_pending(m_session) < 1 && !SelectReadSocket(m_descriptor, TimeInterval::Second())) {
            // A quiet wake-up: the silence of a dead connection is noticed here too, not only between records.
            m_onWake();
            break;
        }
        // Nothing yet (a TLS record not complete): wait for more; a close or a failure throws.
        if (SSLRead(m_session, out) == 0) break;
    }
    // Tested even when the buffer was filled, so that steady traffic cannot hide the exit event;
    // the record being read is given up.
    if (m_exit.IsSet()) throw ExitHandlerException();
    return *this;
}

RelayPersistentHandler::RelayPersistentHandler(std::unique_ptr<PoolableHTTPConnection> connection,
                                               IncomingNotificationSink& queue, const UnixPlatform::Event& stop,
                                               UnixPlatform::Event& reconnect, uint32_t heartbeatSeconds)
    : m_stop(stop), m_reconnect(reconnect), m_queue(queue), m_connection(std::move(connection)),
      m_lastHeartbeat(Clock()()), m_frequency(heartbeatSeconds)
{
    m_thread = AutoThread::CreateThread(*this);
}

RelayPersistentHandler::~RelayPersistentHandler()
{
    // The order matters: the exit event gets the thread out of its read, the join waits for its
    // end, and only then may the connection go, whose socket and TLS session the thread was using.
    m_exit.SetEvent();
    AutoThread thread(std::move(m_thread));
    thread = AutoThread();  // joins
    DestroyConnectionClosingSocket(m_connection);
}

void RelayPersistentHandler::operator()()
{
    try {
        if (m_connection->sender.tlsSession == nullptr) {
            Critical("Persistent Handler error: Could not retrieved SSL session. Connection closed");
            CloseConnectionOnError();
            // The return below skips the end of the method, so Ended() would stay false without
            // this.
            m_ended.SetEvent();
            return;
        }
        SocketReader reader(m_connection->sender.socket, m_connection->sender.tlsSession, m_stop, m_exit,
                            [this] { CheckPersistentConnection(); }, std::move(m_connection->sender.leadingBytes));
        while (!m_stop.IsSet()) {
            CheckPersistentConnection();
            unsigned char head[8];
            reader >> Data(head, 8);
            const int32_t tag = static_cast<int32_t>(LittleEndian32(head));
            const uint32_t length = LittleEndian32(head + 4);
            // A negative tag is as bad as an unknown one.
            KIV_REQUIRE(tag >= 0 && tag < 2);
            // Refused before the payload is allocated: the length field alone could ask for nearly
            // 4 GiB.
            if (length > cRecordLengthLimit) throw RecordTooLong();
            std::string payload(length, '\0');
            if (length != 0) reader >> Data(&payload[0], length);
            if (tag == 0)
                ReceivedNotification(payload);
            else
                ReceivedHeartbeat();
        }
    } catch (const ExitHandlerException&) {
        Critical("Persistent Handler: Thread exited. Connection closed");
        CloseConnection();
    } catch (...) {
        Critical("Persistent Handler error: " + HTTPText::Std(MakeDiagnosticMessage().Ref()) + ". Connection closed");
        CloseConnectionOnError();
    }
    m_ended.SetEvent();
}

void RelayPersistentHandler::CheckPersistentConnection()
{
    if (m_frequency == 0) return;
    const int64_t elapsed = (Clock()() - m_lastHeartbeat).Microseconds();
    // With a frequency of 60 the window is 65 s. Three late checks each start a new window and the
    // fourth throws, so a silent connection is dropped after about 260 s. The 64-bit product keeps
    // frequencies above 4294 s from wrapping.
    if (elapsed < int64_t(m_frequency) * 1000000 + 5000000) return;
    if (m_missed < 3) {
        m_lastHeartbeat = Clock()();
        ++m_missed;
        return;
    }
    Critical("Missing heartbeat on persistent connection");
    throw SocketClosedError();
}

void RelayPersistentHandler::ReceivedHeartbeat()
{
    Debug("Heartbeat received on persistent connection");
    m_lastHeartbeat = Clock()();
    m_missed = 0;
}

void RelayPersistentHandler::ReceivedNotification(const std::string& payload)
{
    Debug("Notification received on persistent connection");
    // The payload has been read whole by now, so a notification that cannot be inflated or is
    // refused costs only itself, and the next head is still read at the right place.
    try {
        const std::string json = InflateZlib(payload, 64u * 1024 * 1024);
        m_queue.QueueNotification(HTTPText::Ref(json));
    } catch (...) {
        Critical("An error occurred handling notification message: " + HTTPText::Std(MakeDiagnosticMessage().Ref()));
    }
}

void RelayPersistentHandler::CloseSocket()
{
    // Shut down only: libcurl still holds the descriptor, which is closed once the sender is gone.
    if (m_connection && m_connection->sender.socket != -1 && !m_socketShutDown) {
        ::shutdown(m_connection->sender.socket, SHUT_RDWR);
        m_socketShutDown = true;
    }
}

void RelayPersistentHandler::CloseConnection()
{
    CloseSocket();
    m_missed = 0;
}

void RelayPersistentHandler::CloseConnectionOnError()
{
    CloseConnection();
    m_reconnect.SetEvent();
}
