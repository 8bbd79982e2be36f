#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <iostream>

#include "http/client/ParentTestSupport.h"
#include "http/client/RelayHTTPRequester.h"
#include "http/client/ScriptedServer.h"
#include "http/server/HTTPText.h"
#include "logging/RecordingLogWriter.h"
#include "settings/ConfigurationType.h"

using namespace clienttest;

namespace {

// Pushed, it makes the test parent send close_notify and keep the socket open.
const std::string cCloseNotify("\0close_notify", 13);

// What the test parent writes on an open persistent connection, as the test hands it over.
class Pusher {
public:
    void Push(const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(bytes);
        m_ready.notify_all();
    }
    // Makes the connection about to be answered the newest; called before its answer goes out, since the test
    // pushes as soon as the client has it.
    int Register()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return ++m_generation;
    }
    // Writes what is pushed until the client goes away. Only the newest connection takes pushed bytes: an older
    // one may not yet have noticed that the client dropped it, and bytes written there would be lost.
    void Serve(Connection& connection, int mine)
    {
        for (;;) {
            std::string next;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_ready.wait_for(lock, std::chrono::milliseconds(50),
                                     [&] { return !m_pending.empty() && m_generation == mine; })) {
                    next = m_pending.front();
                    m_pending.pop_front();
                }
            }
            if (next == cCloseNotify)
                connection.CloseNotify();
            else if (!next.empty())
                connection.Write(next);
            else if (connection.PeerClosed(10))
                return;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::string> m_pending;
    int m_generation = 0;
};

std::string LittleEndian(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

std::string Record(int32_t tag, const std::string& payload)
{
    return LittleEndian(static_cast<uint32_t>(tag)) + LittleEndian(static_cast<uint32_t>(payload.size())) + payload;
}

std::string Compressed(const std::string& text)
{
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(size);
    return out;
}

std::atomic<int64_t> g_fakeNow{0};
Instant RacingClock() { return Instant(g_fakeNow.fetch_add(100LL * 1000000) + 100LL * 1000000); }

bool HasLine(RecordingLogWriter& writer, const std::string& text)
{
    for (const std::string& line : writer.Lines())
        if (line.find(text) != std::string::npos) return true;
    for (const std::string& line : writer.Lines()) std::cerr << "  logged: " << line << "\n";
    return false;
}

class PersistentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartOpenSSL();
        SetUpClientStorage(root.Path(), true);
        SetNumber("KIVRelay", "PersistentConnection", "RetryIntervalSeconds", 0);
        SetNumber("KIVRelay", "PersistentConnection", "RetryLimit", 2);
        parent = std::make_unique<ScriptedServer>(
            [this](const Request& request, Connection& connection) {
                if (!request.HasField("x-kiv-persistentrelay-header")) {
                    connection.Write(Response(200, "OK", ""));
                    return;
                }
                const int status = answer.load();
                if (status != 200) {
                    connection.Write(Response(status, status == 404 ? "Not Found" : "Service Unavailable", ""));
                    return;
                }
                if (UnixPlatform::Event* event = reconnectDuringAttempt.exchange(nullptr)) event->SetEvent();
                const int generation = pusher.Register();
                // One write: one TLS record, the first records (if any) in the same one as the head.
                connection.Write("HTTP/1.1 200 OK\r\nx-tavrix-persistent-hb-frequency: " + frequency +
                                 "\r\nContent-Length: 0\r\n\r\n" + withHead);
                pusher.Serve(connection, generation);
                connection.close = true;
            },
            ServerContext());
        SetText(cConfigurationClientPrivate, "Relay", "Control", "Server1", parent->URL("/"));
    }

    size_t PersistentRequests() const
    {
        size_t n = 0;
        for (const Request& request : parent->Requests()) n += request.HasField("x-kiv-persistentrelay-header");
        return n;
    }

    TemporaryRoot root;
    FixedThrottle throttle;
    RecordingSink sink;
    UnixPlatform::Event stop;
    Pusher pusher;
    std::atomic<int> answer{200};
    // Set by the parent, once, before it answers the next opening request.
    std::atomic<UnixPlatform::Event*> reconnectDuringAttempt{nullptr};
    std::string frequency = "60";
    // What the parent writes together with its 200.
    std::string withHead;
    std::unique_ptr<ScriptedServer> parent;
};

TEST_F(PersistentTest, PushedRecordsReachTheQueue)
{
    RecordingLogWriter writer({"critical", "debug"});
    std::unique_ptr<LoggingScope> logging = std::make_unique<LoggingScope>(writer);
    RelayHTTPRequester requester(throttle, 4711, sink, stop);
    requester.OpenRelayPersistentConnection(URL(HTTPText::Ref(parent->URL("/"))), 99);
    requester.OpenRelayPersistentConnectionTask();
    ASSERT_EQ(PersistentRequests(), 1u);
    const Request opening = parent->Requests().back();
    EXPECT_TRUE(opening.tls);
    EXPECT_EQ(opening.Field("x-kiv-persistent-connection"), "1");
    EXPECT_EQ(opening.Field("x-kiv-persistent-header"), "1");
    EXPECT_EQ(opening.Field("x-tavrix-itclient-computerid"), "99");

    pusher.Push(Record(1, "HEARTBEAT") + Record(0, Compressed("{\"first\":1}")));
    // A payload that is no zlib stream is dropped; the connection stays.
    pusher.Push(Record(0, "not zlib"));
    const std::string second = Record(0, Compressed("{\"second\":2}"));
    pusher.Push(second.substr(0, 5));
    ASSERT_TRUE(sink.WaitFor(1));
    pusher.Push(second.substr(5));
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ(sink.Received(), (std::vector<std::string>{"{\"first\":1}", "{\"second\":2}"}));
    EXPECT_FALSE(requester.PersistentEvent().IsSet());
    EXPECT_EQ(PersistentRequests(), 1u);
    const std::string url = "https://127.0.0.1:" + std::to_string(parent->Port()) + "/";
    logging.reset();
    EXPECT_TRUE(HasLine(writer, "critical|Relay persistent connection with " + url +
                                    " opened (heartbeat frequency to 60 seconds)"));
    EXPECT_TRUE(HasLine(writer, "critical|An error occurred handling notification message: "));
}

// The parent writes its 200 and its first records at once, so that they share a TLS record with the head (and
// the last of them is cut short there): every byte after the head reaches the reader, in order.
TEST_F(PersistentTest, RecordsWrittenWithTheAnswersHeadReachTheQueue)
{
    const std::string second = Record(0, Compressed("{\"second\":2}"));
    withHead = Record(1, "HEARTBEAT") + Record(0, Compressed("{\"first\":1}")) + second.substr(0, 7);
    RelayHTTPRequester requester(throttle, 4711, sink, stop);
    requester.OpenRelayPersistentConnection(URL(HTTPText::Ref(parent->URL("/"))), 99);
    requester.OpenRelayPersistentConnectionTask();
    ASSERT_EQ(PersistentRequests(), 1u);
    ASSERT_TRUE(sink.WaitFor(1));
    pusher.Push(second.substr(7));
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ(sink.Received(), (std::vector<std::string>{"{\"first\":1}", "{\"second\":2}"}));
    EXPECT_FALSE(requester.PersistentEvent().IsSet());
    EXPECT_EQ(PersistentRequests(), 1u);
}

// close_notify with the socket left open ends the connection as a close would: a reconnect is asked for.
TEST_F(PersistentTest, TheParentsCloseNotifyEndsTheConnection)
{
    RelayHTTPRequester requester(throttle, 4711, sink, stop);
    requester.OpenRelayPersistentConnection(URL(HTTPText::Ref(parent->URL("/"))), 5);
    requester.OpenRelayPersistentConnectionTask();
    ASSERT_EQ(PersistentRequests(), 1u);
    pusher.Push(Record(0, Compressed("{}")));
    ASSERT_TRUE(sink.WaitFor(1));
    pusher.Push(cCloseNotify);
    ASSERT_TRUE(UnixPlatform::WaitForSingleEvent(requester.PersistentEvent(), 60 * TimeInterval::Second()));
    requester.OpenRelayPersistentConnectionTask();
    EXPECT_EQ(PersistentRequests(), 2u);
    pusher.Push(Record(0, Compressed("{\"again\":1}")));
    EXPECT_TRUE(sink.WaitFor(2));
}

TEST_F(PersistentTest, BadRecordsDropAndReopenTheConnection)
{
    RelayHTTPRequester requester(throttle, 4711, sink, stop);
    requester.OpenRelayPersistentConnection(URL(HTTPText::Ref(parent->URL("/"))), 5);
    requester.OpenRelayPersistentConnectionTask();
    pusher.Push(Record(2, ""));
    ASSERT_TRUE(UnixPlatform::WaitForSingleEvent(requester.PersistentEvent(), 60 * TimeInterval::Second()));
    requester.OpenRelayPersistentConnectionTask();
    EXPECT_EQ(PersistentRequests(), 2u);
    // A length beyond the cap is a bad record as well.
    pusher.Push(LittleEndian(0) + LittleEndian(RelayPersistentHandler::cRecordLengthLimit + 1));
    ASSERT_TRUE(UnixPlatform::WaitForSingleEvent(requester.PersistentEvent(), 60 * TimeInterval::Second()));
    requester.OpenRelayPersistentConnectionTask();
    EXPECT_EQ(PersistentRequests(), 3u);
    pusher.Push(Record(0, Compressed("{}")));
    EXPECT_TRUE(sink.WaitFor(1));
}

// A reconnect asked for while an attempt is under way (the new handler failing at once, before the opening task is
// back from its attempt) must survive the attempt, or the relay stays without a connection until something else
// wakes the task. The request is made here from the parent's side just before it answers, so the order is fixed.
TEST_F(PersistentTest, AReconnectAskedForDuringAnAttemptIsKept)
{
    RelayHTTPRequester requester(throttle, 4711, sink, stop);
    // Stands for the reconnect request of a handler that fails at once: RelayPersistentHandler sets this event.
    reconnectDuringAttempt = &const_cast<UnixPlatform::Event&>(requester.PersistentEvent());
    requester.OpenRelayPersistentConnection(URL(HTTPText::Ref(parent->URL("/"))), 5);
    requester.OpenRelayPersistentConnectionTask();
    ASSERT_EQ(PersistentRequests(), 1u);
    EXPECT_TRUE(requester.PersistentEvent().IsSet());
    // The connection itself is sound: only the kept request makes the task open the next one.
    requester.OpenRelayPersistentConnectionTask();
    EXPECT_EQ(PersistentRequests(), 2u);
}

TEST_F(PersistentTest, SilenceWhileIdleIsNoticed)
{
    frequency = "1";
    RelayHTTPRequester requester(throttle, 4711, sink, stop);
    requester.OpenRelayPersistentConnection(URL(HTTPText::Ref(parent->URL("/"))), 5);
    requester.OpenRelayPersistentConnectionTask();
    ASSERT_EQ(PersistentRequests(), 1u);
    // Every reading of this clock is 100 s later: each quiet wake-up of the reader is a late check.
    g_fakeNow = Instant::Now().Microseconds();
    const RelayPersistentHandler::ClockFunction previous = RelayPersistentHandler::SetClock(&RacingClock);
    const bool dropped = UnixPlatform::WaitForSingleEvent(requester.PersistentEvent(), 60 * TimeInterval::Second());
    RelayPersistentHandler::SetClock(previous);
    EXPECT_TRUE(dropped);
}

TEST_F(PersistentTest, RetriesFollowTheParentsAnswer)
{
    RecordingLogWriter writer({"critical", "debug"});
    RelayHTTPRequester requester(throttle, 4711, sink, stop);
    answer = 503;
    {
        LoggingScope logging(writer);
        requester.OpenRelayPersistentConnection(URL(HTTPText::Ref(parent->URL("/"))), 5);
        requester.OpenRelayPersistentConnectionTask();
    }
    EXPECT_EQ(PersistentRequests(), 3u);  // the retry limit 2, plus one
    EXPECT_TRUE(HasLine(writer, "debug|Request Relay persistent connection to https://127.0.0.1:" +
                                    std::to_string(parent->Port()) + "/ - Attempt 2"));
    EXPECT_TRUE(HasLine(writer, "critical|Failed to open Relay persistent connection with https://127.0.0.1:" +
                                    std::to_string(parent->Port()) + "/ - Error: Service Unavailable"));
    EXPECT_TRUE(HasLine(writer, "debug|Stopping to request Relay persistent connection"));

    answer = 404;
    requester.OpenRelayPersistentConnection(URL(HTTPText::Ref(parent->URL("/"))), 5);
    requester.OpenRelayPersistentConnectionTask();
    EXPECT_EQ(PersistentRequests(), 4u);
}

}  // namespace

namespace {

TEST_F(PersistentTest, ScheduledTaskOpensTheConnectionForTheRelayItself)
{
    SetNumber("KIVRelay", "PersistentConnection", "OpenParent", 1);
    RelayHTTPRequester requester(throttle, 4711, sink, stop);
    TaskScheduler scheduler;
    requester.ScheduleTasks(scheduler);
    scheduler.Start();
    ASSERT_TRUE(parent->WaitForRequests(1));
    EXPECT_EQ(parent->Requests().at(0).Field("x-tavrix-itclient-computerid"), "4711");
    pusher.Push(Record(0, Compressed("{\"pushed\":true}")));
    EXPECT_TRUE(sink.WaitFor(1));
    scheduler.Stop();
}

}  // namespace
