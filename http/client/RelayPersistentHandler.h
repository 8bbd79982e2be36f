#pragma once

// The reader of the persistent connection to the parent. After the parent answered the opening GET with 200,
// the relay keeps that transfer's TLS connection; a RelayPersistentHandler thread reads records from it:
// little-endian tag (4 bytes, 0 notification, 1 heartbeat), length (4 bytes) and payload (a zlib stream of a
// notification's JSON text, or the heartbeat text). Notifications go to the incoming notification queue.
// Silence past the heartbeat window (frequency + 5 s, four late checks in a row), a bad record or a failed
// read drops the connection and wakes the opening task through the reconnect event.

#include <cstdint>
#include <memory>
#include <string>

#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "http/client/PoolableHTTPConnection.h"
#include "http/client/RelayUpstreamHooks.h"
#include "platform/Callable.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "text/time/Instant.h"

// The handler is being destroyed.
class ExitHandlerException : public DebuggableException {};

// Reads the decrypted stream of the kept connection, beginning with the bytes decrypted with the answer's head;
// wakes at least once a second.
class SocketReader : public DataReader {
public:
    SocketReader(int descriptor, SSL* session, const UnixPlatform::Event& stop, const UnixPlatform::Event& exit,
                 std::function<void()> onWake, std::string leading = std::string());

    using DataReader::operator>>;
    void Reset() override {}
    bool Finished() const override { return m_stop.IsSet(); }
    DataReader& operator>>(Buffer& out) override;

private:
    int m_descriptor;
    SSL* m_session;
    const UnixPlatform::Event& m_stop;
    const UnixPlatform::Event& m_exit;
    std::function<void()> m_onWake;
    std::string m_leading;
    size_t m_leadingRead = 0;
};

class RelayPersistentHandler : public Callable {
public:
    struct RelayPersistentHandlerOptions {
        CopiedUString<UTF8> url;  // the parent URL in https form
        uint64_t computerId = 0;
        IncomingNotificationSink* queue = nullptr;
    };

    // Longer payloads are bad records.
    static constexpr uint32_t cRecordLengthLimit = 16u * 1024 * 1024;

    RelayPersistentHandler(std::unique_ptr<PoolableHTTPConnection> connection, IncomingNotificationSink& queue,
                           const UnixPlatform::Event& stop, UnixPlatform::Event& reconnect, uint32_t heartbeatSeconds);
    // Ends and joins the thread, then releases the connection and closes its socket.
    ~RelayPersistentHandler() override;

    void operator()() override;

    // The clock of the heartbeat checks (Instant::Now unless replaced); returns the previous one.
    using ClockFunction = Instant (*)();
    static ClockFunction SetClock(ClockFunction clock);
    static ClockFunction Clock();

    // True once the thread has ended.
    bool Ended() const { return m_ended.IsSet(); }

private:
    void CheckPersistentConnection();
    void ReceivedHeartbeat();
    void ReceivedNotification(const std::string& payload);
    void CloseSocket();
    void CloseConnection();
    void CloseConnectionOnError();

    const UnixPlatform::Event& m_stop;
    UnixPlatform::Event& m_reconnect;
    UnixPlatform::Event m_exit;
    UnixPlatform::Event m_ended;
    IncomingNotificationSink& m_queue;
    std::unique_ptr<PoolableHTTPConnection> m_connection;
    Instant m_lastHeartbeat;
    uint32_t m_frequency;
    int16_t m_missed = 0;
    bool m_socketShutDown = false;
    AutoThread m_thread;
};

// A zlib stream (RFC 1950) inflated; throws on bad data or when the result passes the limit.
std::string InflateZlib(const std::string& compressed, size_t limit);
