#pragma once

// The HTTP server core: start here.
//
// http/server/ holds the vocabulary every part of the server shares (HTTPHeaders, HTTPMethod, HTTPText,
// HTTPRequestParameters and HTTPRequestError, HTTPResponse and HTTPResponseReceiver, HTTPServerConfiguration,
// HTTPServerLogger, HTTPThrottleSettings, HostAuthority) and five parts, each with a chief header:
//   loop/    the event loop, its sockets and connections, the writing pool, the hand-back (this header)
//   tls/     TLS contexts, sessions and handshakes, and the TLS 1.3 record layer   (tls/ConnectionTLS.h)
//   static/  the static-file road: mapping, the web root, ranges, open files     (static/StaticFileHandler.h)
//   plugin/  the plug-in framework: registry, dispatch, the channel, raw answers (plugin/HTTPPlugIn.h)
//   cgi/     the parameters and helpers of CGI-style request handling            (cgi/CGIParameterMgr.h)
//
//   http/server/loop/HTTPServer.h                 the server loop and dispatch (this header)
//   http/server/HTTPServerConfiguration.h         the settings value and its defaults
//   http/server/loop/Sockets.h, ServerSocket.h    socket wrappers, the poll set, listening and binding
//   http/server/loop/Admission.h                  who of the clients waiting is given a connection, how the
//                                                 others are turned away; ClientAddressSlots.h, the addresses' shares
//   http/server/loop/ConnectedSocket.h            one accepted connection and its registration in the poll (Watch);
//                                                 its TLS side is tls/ConnectionTLS.h
//   http/server/loop/ReadingHTTPConnection.h      reading a request head; HTTPRequestParameters, HTTPRequestError
//   http/server/loop/BodyCollector.h              reading a body still coming before its request takes a thread;
//                                                 CollectedBody.h, the body read (memory, spool file)
//   http/server/HTTPHeaders.h                     the case-insensitive header map and status-line parsers
//   http/server/HTTPResponse.h                    response values and builders; HTTPResponseReceiver.h, the events
//   http/server/loop/WritingHTTPConnectionPool.h  the pool that writes the answers it is given
//   http/server/static/StaticFileHandler.h        the static-file road: mapping, opening, ranges, file answers
//   http/server/loop/WritingHTTPConnection.h      one connection being written, its pacing and keep-alive
//   http/server/loop/AsyncDataReader.h            the byte sources the pool writes and their socket sink (a file's
//                                                 is the static-file road's own)
//   http/server/HTTPServerLogger.h                the three log channels (the relay supplies its own)
//   http/server/plugin/HTTPPlugInDispatch.h       what the loop needs of the plug-in registry
//   http/server/loop/LoopAnswers.h                what a plug-in's dispatch answers through (PlugInAnswers):
//                                                 the pool and the static-file road, narrowed
//   http/server/loop/RequestHandBack.h            the hand-back: a request taken up, its holds, taken back
//   http/server/loop/TransferThrottle.h           what the writing connections need of the download subsystems'
//                                                 throttle (installed by them; a static-rate throttle until
//                                                 then), with http/server/HTTPThrottleSettings.h
//
// HTTPServer: the spine of the relay's web server. It owns the listening sockets, the connections whose
// request head is being read, the pool that writes responses, the requests handed on to plug-ins or to the
// pool, and the request threads. Run, on the main thread, accepts, reads heads, dispatches complete heads,
// advances the responses being written and takes back the connections of finished requests (keep-alive),
// until the stop event is set.
//
// The loop sleeps in an event poll (epoll) until a socket is ready or the next deadline (a head's time-out,
// a throttled burst, a write time-out) comes, and each pass works on what is ready: an idle connection is
// registered once and costs nothing until it wakes. Per socket it does what a poll loop over every socket
// would: accepts, TLS handshake steps, reads and writes happen when the socket is ready, and an answer
// queued in a pass is first written in that same pass. A request is taken up at its dispatch and comes back
// through the hand-back (RequestHandBack.h: ActiveRequests::TakeUp, ActiveRequests::TakeBack): its last hold
// (the loop's dispatch, a request thread's channel, the pool's writing connection) queues it, a hold let go of
// on another thread also signals the loop's wake-up descriptor, and the loop takes the queued back at the end
// of its pass. Setting the stop event signals too.
//
// Under load (Admission.h, the one piece the loop asks at its accepts): a pass accepts at most
// cAcceptsPerPass connections, so the connections ready, the pool and the time-outs are served in every pass
// however fast clients connect. The connection limit is MaxConnections
// or less when the descriptor limit would not hold it with the files of answers and a reserve of the
// process's own (DescriptorBudget); each client address holds at most MaxConnectionsPerAddress. A full table
// takes a new client by closing a connection of the address that holds the most, when that is more than the
// newcomer's holds: one idle after an answer, else a head that has begun, else one that has sent nothing
// (never one the same pass accepted, whose first read has not had its chance; never for the newcomer of its
// own address), looked for among the largest addresses and, when they have none, among every address's oldest;
// a request on a request thread is never closed for another. Failing those, an answer in progress
// or a body the loop is collecting gives way (MakeRoomAmongAnswers: cAnswerMinAge, cHeadsShareDivisor), its
// client the slowest of that address's; and an answer whose client takes too little ends by itself
// (WritingHTTPConnection::CheckIdle).
// Failing that, and to an address over its cap, the client is answered 503 through the pool (a few such at a time, four of an address, with a
// short head time-out, and none of an address while others of it are held); beyond those it is held: kept open,
// never polled, for cRefusalHold, then written its 503 in one write and closed (a TLS client is reset). A
// client that reconnects as soon as it is refused thus reconnects once a hold, not as fast as the loop can
// refuse it. The held take only descriptors the table and the file answers leave (less a pass's worth): they
// give way first, oldest first, and are reset when the list is full; with no room at all a client is reset at
// the accept. Each address gets its share of a pass's ready connections (those left go first in the next). Out
// of descriptors, the held are reset and the listeners rest for a moment instead of being polled in a spin.
//
// Dispatch passes each request through four virtual hooks that the relay's server overrides; an allowed
// request goes to the plug-in of its path (HTTPPlugInDispatch) or is a static file of the web root. A request
// for a plug-in on request threads whose body is still coming waits on the loop while the loop reads the body
// (BodyCollector.h: no thread while it trickles in, the minimum rate per window), and goes to its plug-in whole.
// A plug-in's dispatch is given PlugInAnswers (LoopAnswers.h), never the pool or the static-file road.
//
// The mechanisms a request passes, in order. A kept-alive HTTPS request for a file of the web root:
//   1. the poll reports the connection readable; the pass takes it up within its address's share (Pass)
//   2. ConnectedSocket reads it through its TLS session (tls/ConnectionTLS.h)
//   3. ReadingHTTPConnection parses the head into the request (HTTPRequestParameters, HTTPHeaders)
//   4. ProcessRequest: the four hooks under one SettingsReadScope, and the loop's hold (ActiveRequests::TakeUp)
//   5. no plug-in claims the path (HTTPPlugInDispatch::Lookup): StaticFileHandler::Serve, the preamble
//   6. StaticURLPath maps the path below the web root (StaticPathRefusal)
//   7. OpenFileCache still has the file open, or WebRoot opens it beneath the root
//   8. FileAnswer: the range, the fields (ContentTypeMap) and the file's byte source
//   9. WritingHTTPConnectionPool::Frame: the throttle the request asks for (RequestedThrottle), the one
//      keep-alive rule (KeepsConnection), the common lines; Send queues a WritingHTTPConnection
//  10. written in the same pass (PumpFresh): the byte source into the socket, through TLS, paced when asked
//      (TransferThrottle)
//  11. at its end KeepsConnection keeps the connection; the pool's hold let go queues it on the hand-back
//  12. TakeBackFinishedRequests: a reading connection again, watched for its next head
// A request for a plug-in on request threads: 1-4, then
//   5. Lookup finds the plug-in (a body still coming is read first: BodyCollector)
//   6. HTTPPlugIn::ProcessRequest admits it (PlugInThreadShare; else 503 through PlugInAnswers)
//   7. a thread of the ThreadGroup takes its own hold; RunPlugIn builds the channel (HTTPPlugInInterface)
//   8. Run reads the body and answers through the channel: held, then written in one call
//   9. the channel's end: the body drained, KeepsConnection, the admission given back; the hold let go
//      signals the loop (RequestHandBack)
//  10. TakeBackFinishedRequests, as 12 above
// A plug-in that answers on the loop (the mirror's files, the site files) goes from 5 to PlugInAnswers: an
// answer to the pool (9-12 above), a file to the static-file road (6-12).
//
// TLS: the constructor builds the context from the configuration (MakeServerSSLContext: UseSSLFlag, or
// mixed mode) and hands it to every accepted connection; SetSSLContext replaces it. A handshake step costs
// up to a signature (milliseconds), so the read steps of a connection whose handshake is not over (from its
// first read, where mixed mode peeks a byte) go to HandshakeWorkers, which runs them on a few handshake
// threads (on one usable core: one a pass on the loop), a begun handshake's before new ones: the loop
// takes the connection out of the poll, hands it over and leaves it alone (no time-out, never evicted, still
// counted) until the step comes back; it then goes on as after a read of its own (the head dispatched, an
// error handled, the poll and deadline set). TLS 1.3's last step, the client's Finished without a
// certificate of the client's to check, is the loop's own: it costs less than the hand-over. Everything
// after the handshake stays on the loop. Run's end and the destructor join the threads.

#include <atomic>
#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/DebuggableException.h"
#include "http/server/loop/Admission.h"
#include "http/server/loop/BodyCollector.h"
#include "http/server/loop/LoopAnswers.h"
#include "http/server/tls/HandshakeWorkers.h"
#include "http/server/plugin/HTTPPlugInDispatch.h"
#include "http/server/HTTPRequestParameters.h"
#include "http/server/HTTPServerConfiguration.h"
#include "http/server/loop/ReadingHTTPConnection.h"
#include "http/server/loop/RequestHandBack.h"
#include "http/server/loop/ServerSocket.h"
#include "http/server/loop/ServerWakeUp.h"
#include "http/server/loop/Sockets.h"
#include "http/server/static/StaticFileHandler.h"
#include "http/server/loop/WritingHTTPConnectionPool.h"
#include "platform/Event.h"
#include "platform/EventPoll.h"
#include "platform/ThreadGroup.h"
#include "text/time/TimeMark.h"

class HTTPServerLogger;

enum RequestAllowedErrorCode { TLSRequired = 0, Refused = 1, Allowed = 2 };

class HTTPServerInitalizationError : public NonDumpableDebuggableException {};

class HTTPServer : private Admission::Table {
public:
    // sockets null: the server binds its own with TryBindWithRetry. Throws HTTPServerInitalizationError
    // when no listening socket is open.
    HTTPServer(const HTTPServerConfiguration& configuration, const HTTPPlugInDispatch& registry,
               UnixPlatform::Event& stopEvent, ServerSocketVector* sockets);
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;
    // Sets the stop event and the stop flag and joins every request thread.
    virtual ~HTTPServer();

    void SetSSLContext(std::shared_ptr<SSL_CTX> context) { m_context = std::move(context); }
    void Run();
    // Ends the loop's current poll; from any thread (after setting the stop event, the loop ends at once).
    void WakeUp() const { m_wakeUp->Signal(); }

    // Loop-only, asserted (LoopThreadCheck.h): PumpSockets, PumpReadingConnection, ProcessRequest,
    // ProcessFileRequest, TakeBackFinishedRequests, CloseWritingConnections. Run makes its caller the loop.
    // One pass: waits for the poll (at most until the next deadline), then works on what it reported.
    void PumpSockets();
    void PumpReadingConnection(ReadingHTTPConnection& connection, TimeMark now, bool readable);
    void ProcessRequest(const HTTPRequestPtr& request);
    void ProcessFileRequest(const HTTPRequestPtr& request);
    // Reaps finished request threads and takes back or frees the requests handed back.
    void TakeBackFinishedRequests(TimeMark now);
    uint32_t TotalConnectionCount() const;
    // MaxConnections, lowered when the process may not open that many descriptors and still open files.
    uint32_t EffectiveMaxConnections() const { return m_maxConnections; }
    void CloseWritingConnections();
    void LogTLSCiphers();

    const std::atomic<bool>& StopFlag() const { return m_stopFlag; }
    WritingHTTPConnectionPool& Pool() { return m_pool; }
    StaticFileHandler& StaticFiles() { return m_files; }
    // What the plug-ins' dispatches and the hooks answer through: the pool and the static-file road, narrowed.
    PlugInAnswers& Answers() { return m_answers; }
    std::size_t ActiveRequestCount() const { return m_active.size(); }
    // The request threads, for their counts (threads started, idle, reaping's steps); from any thread.
    const ThreadGroup& RequestThreads() const { return m_requestThreads; }
    // The connections reading a head (or idle before one) as the last pass left them; from any thread.
    std::size_t ReadingConnectionCount() const { return m_readingAfterPass.load(std::memory_order_relaxed); }
    // The most sockets one wait of the poll reports; the others ready wait for the next passes, in turn. A pass
    // reads, answers and at its end takes back each connection it got: with a thousand at once, the state it
    // touched first (the connection's request, its socket's in the kernel) was out of the cache again by the
    // time the pass came back to it, costing each request more the more connections were busy.
    static constexpr std::size_t cReadyPerPass = 64;
    // The most connections a pass accepts, the most clients of one address that wait for a 503 at once (the
    // others it opens meanwhile are held), the most refused connections held at once (fewer when the
    // descriptors left are fewer): Admission.h.
    static constexpr std::size_t cAcceptsPerPass = Admission::cAcceptsPerPass;
    static constexpr uint32_t cMaxRefusedPerAddress = Admission::cMaxRefusedPerAddress;
    static constexpr std::size_t cMaxHeldRefusals = Admission::cMaxHeldRefusals;
    // Descriptors no client connection or file answer may take: the relay's own (settings, logs, databases,
    // forwarders, requests to the parent) and those of clients only answered 503.
    static uint32_t DescriptorReserve(uint64_t limit);
    // What the connections and the files of their answers may hold of the descriptor limit together.
    uint32_t DescriptorBudget() const { return m_descriptorBudget; }
    // The passes of the loop so far (each one wait of the poll and its work), and the connections a pass
    // worked on: what the passes cost, counted.
    uint64_t PassCount() const { return m_passes.load(std::memory_order_relaxed); }
    uint64_t PumpedConnectionCount() const { return m_pumped.load(std::memory_order_relaxed); }
    // Registrations of connections held by request threads that an event made the loop quiet (ActiveRequests).
    uint64_t QuietedRegistrations() const { return m_active.QuietedCount(); }
    uint64_t AcceptedCount() const { return m_admission.AcceptedCount(); }
    // The most connections one pass accepted.
    uint64_t MostAcceptedInAPass() const { return m_admission.MostAcceptedInAPass(); }
    // Clients answered 503 for want of a slot, and connections closed to make room.
    uint64_t RefusedCount() const { return m_admission.RefusedCount(); }
    uint64_t EvictedCount() const { return m_evictions.load(std::memory_order_relaxed); }
    // Of the connections closed to make room, the answers in progress ended (their slowest peers first).
    uint64_t AnswersEndedForRoomCount() const { return m_pool.EndedForRoomCount(); }
    // Of the connections closed to make room, the bodies being collected ended (their slowest first).
    uint64_t BodiesEndedForRoomCount() const { return m_bodies.EndedForRoomCount(); }
    // Answers ended because their peers took too little of them over a rate window (WritingHTTPConnection).
    uint64_t SlowPeersEndedCount() const { return m_pool.SlowPeersEndedCount(); }
    // Of the counted connections as the last pass left them: the answers in progress (each a slot, a socket and,
    // for a file, FileAnswerCount's descriptor), and the requests a request thread holds; from any thread.
    std::size_t AnswerSlotCount() const { return m_answersAfterPass.load(std::memory_order_relaxed); }
    std::size_t ThreadSlotCount() const
    {
        const std::size_t counted = m_counted.load(std::memory_order_relaxed), reading = ReadingConnectionCount(),
                          answers = AnswerSlotCount();
        return counted > reading + answers ? counted - reading - answers : 0;
    }
    // An answer in progress, or a body being collected, gives way to a newcomer (as MakeRoom says) once it is this
    // old: one begun a moment ago has had no time to show its peer slow. Two seconds: a small answer is long over,
    // a large one's peer has shown whether it reads, an honest body has long come.
    static constexpr TimeInterval cAnswerMinAge = TimeInterval(2000000);
    // The table keeps 1/cHeadsShareDivisor of itself for new heads: while answers in progress and bodies being
    // collected hold more, they give way at any age. An eighth: 256 of 2,048, room for a pass's accepts several
    // times over.
    static constexpr uint32_t cHeadsShareDivisor = 8;
    // Refused connections held now, and those held so far that ended with their 503 written or with a reset
    // (their hold over, the list full, or their descriptor needed).
    std::size_t HeldCount() const { return m_admission.HeldCount(); }
    uint64_t HeldAnsweredCount() const { return m_admission.HeldAnsweredCount(); }
    uint64_t HeldResetCount() const { return m_admission.HeldResetCount(); }
    // How many refused connections may be held now: what the descriptor budget leaves.
    std::size_t HeldCapacity() const { return m_admission.HeldCapacity(*this); }
    // The candidates looked at to make room: what eviction costs, counted.
    uint64_t RoomSearchStepCount() const { return m_roomSearchSteps.load(std::memory_order_relaxed); }
    // Read steps of connections in their TLS handshake run on the handshake threads (HandshakeStepIsHeavy).
    uint64_t HandshakeStepCount() const { return m_handshakes.StepCount(); }
    // The request bodies the loop reads before their dispatch (BodyCollector.h), for their counts.
    const BodyCollector& Bodies() const { return m_bodies; }

protected:
    virtual void OnNewRequest(const HTTPRequestPtr&) {}
    virtual void OnPumpingSockets() {}
    // The longest a pass waits when nothing wakes it and no deadline comes sooner.
    virtual TimeInterval PollTimeout() const;
    virtual RequestAllowedErrorCode AllowRequest(const HTTPRequestPtr&, HTTPPlugIn*) { return Allowed; }
    // True when the hook answered the request itself; the server then does nothing more with it.
    virtual bool ProcessExternalRequest(const HTTPRequestPtr&, const std::atomic<bool>&, const HTTPServerConfiguration&)
    {
        return false;
    }

    const HTTPServerConfiguration& m_configuration;
    HTTPServerLogger* m_logger;

private:
    struct Reading {
        std::unique_ptr<ReadingHTTPConnection> connection;
        uint64_t key;
        std::multimap<TimeMark, uint64_t>::iterator deadline;
        // Only to be answered 503: not counted against MaxConnections.
        bool refused;
        // Its address, among those counted in m_refusedByAddress.
        std::string refusedAddress = std::string();
        // A handshake thread owns the connection: the loop does not touch it until the step comes back.
        bool handedOff = false;
        // The pass in which it joined the table (accepted, or back for its next head): it is not closed for a
        // newcomer of the same pass, before its first read has had its chance (reads come before accepts).
        uint64_t pass = 0;
        // The pass that last listed it among the readable (once a pass, whether reported or passed over before).
        uint64_t readablePass = 0;
        // Readable, left by the last pass for its address's share (m_passedOver).
        bool passedOver = false;
        // Linked among its address's connections in the table, in one of its lists (address null: not counted).
        Admission::Listed listed = Admission::Listed();
    };
    using ReadingList = std::list<Reading>;

    // A function of its own also in a whole-program build: profiles, and bench/registration-instructions.sh,
    // find the loop's work by it.
    __attribute__((noinline)) void Pass(const std::vector<UnixPlatform::EventPoll::Ready>& ready);
    int WaitMilliseconds(TimeMark now);
    // request: a new connection's, or a kept-alive connection's last, which no one else holds any longer.
    // refusedAddress: the text of a refused client's address.
    void AddReadingConnection(HTTPRequestPtr request, TimeMark now, ConstData startingData, bool keptAlive,
                              bool refused, std::string refusedAddress = std::string());
    // A reader kept from a finished head, or a new one.
    std::unique_ptr<ReadingHTTPConnection> Reader(HTTPRequestPtr request, TimeMark now, ConstData startingData,
                                                  bool keptAlive);
    // Keeps a reader whose head is over for the next one (it lets go of its request).
    void Recycle(std::unique_ptr<ReadingHTTPConnection> reader);
    ReadingList::iterator EraseReading(ReadingList::iterator i, bool keepRegistration = false);
    void MoveDeadline(Reading& r, TimeMark deadline);
    void PumpReading(ReadingList::iterator i, TimeMark now, bool readable);
    // What follows a read step, the loop's own or a handshake thread's (failure: what the step threw).
    void AfterRead(ReadingList::iterator i, TimeMark now, std::exception_ptr failure);
    // False when no handshake thread could start: the loop then runs the step itself.
    bool HandOff(ReadingList::iterator i, TimeMark now);
    void TakeBackHandshakes(TimeMark now);
    void StopHandshakes();
    void EndConnection(ReadingHTTPConnection& connection);
    // Admission::Table: what admission asks of the connection table.
    uint32_t CountedConnections() const override { return TotalConnectionCount(); }
    std::size_t ReadingConnections() const override { return m_readingConnections.size(); }
    uint64_t FileAnswers() const override;
    // Closes, for a newcomer whose address slot is given, the connection reading longest of the address that
    // holds the most, when that is the newcomer's own or holds more than the newcomer's with it, among those
    // whose first read has had its chance; false when there is none (the pass has read what the poll
    // reported before it accepts).
    bool MakeRoom(const void* newcomer) override;
    // MakeRoom's second choice, once no reading connection may go: an answer in progress or a body being
    // collected of an address in Admission::Largest (other than the newcomer's, holding more than its mine) ends.
    bool MakeRoomAmongAnswers(const void* newcomer, uint32_t mine);
    void Admit(const ServerSocket& listener, AutoSOCKET socket, const IPAddressUnified& peer,
               std::shared_ptr<void> slot, std::string refusedAddress, TimeMark now) override;
    Admission::Standing Consider(const Admission::Listed& listed) const override;
    void LinkAddress(Reading& r);
    void PublishCount() { m_counted.store(TotalConnectionCount(), std::memory_order_relaxed); }
    void UpdateListeners(TimeMark now);
    // Hands the requests whose bodies the loop collected whole to their plug-ins.
    void DispatchCollectedBodies();

    const HTTPPlugInDispatch& m_registry;
    UnixPlatform::Event& m_stopEvent;
    // Written by the server thread, read by request threads.
    std::atomic<bool> m_stopFlag{false};
    std::shared_ptr<SSL_CTX> m_context;
    UnixPlatform::EventPoll m_poll;
    // In order of creation: the front has waited longest.
    ReadingList m_readingConnections;
    std::unordered_map<uint64_t, ReadingList::iterator> m_readingByKey;
    std::multimap<TimeMark, uint64_t> m_readDeadlines;
    uint64_t m_passNumber = 0;
    // Nodes of finished heads, for the next ones (at most cMaxSpareNodes of each).
    ReadingList m_spareReading;
    std::vector<std::multimap<TimeMark, uint64_t>::node_type> m_spareDeadlines;
    std::vector<std::unordered_map<uint64_t, ReadingList::iterator>::node_type> m_spareKeys;
    // Connections with bytes inside the process (starting data, decrypted TLS records): pumped without waiting.
    std::vector<uint64_t> m_work;
    std::vector<uint64_t> m_pumping;
    std::vector<uint64_t> m_readable;
    // Readable connections a pass left for their address's share: the next pass reads them first.
    std::vector<uint64_t> m_passedOver;
    std::vector<std::size_t> m_readyListeners;
    uint64_t m_nextKey = cFirstConnectionKey;
    // Before the pool: the file answers the pool's connections write count themselves out of it as they end.
    StaticFileHandler m_files;
    WritingHTTPConnectionPool m_pool;
    LoopAnswers m_answers;
    TimeMark m_poolDeadline;
    // When finished request threads were last reaped: on every hand-back, and now and then besides.
    TimeMark m_lastReap;
    static constexpr TimeInterval cReapInterval = TimeInterval(10000);
    std::shared_ptr<const ServerWakeUp> m_wakeUp;
    // The requests taken up, and the queue they come back through.
    ActiveRequests m_active;
    std::vector<HTTPRequestPtr> m_reopened;
    // The bodies being read before their requests go to a plug-in's thread (after m_active: its holds go first).
    BodyCollector m_bodies;
    std::vector<BodyCollector::Whole> m_wholeBodies;
    // Who of the clients waiting is given a connection, and how the others are turned away.
    Admission m_admission;
    // Readers of finished heads, with their line buffers, for the next heads (at most cMaxSpareNodes).
    std::vector<std::unique_ptr<ReadingHTTPConnection>> m_spareReaders;
    ServerSocketVector m_ownSockets;
    ServerSocketVector* m_sockets;
    bool m_listening = false;
    // A keep-alive client sends request after request: a thread that answered one answers the next.
    ThreadGroup m_requestThreads{ThreadGroup::ReuseIdleThreads};
    uint32_t m_maxConnections;
    uint32_t m_descriptorBudget = 0;
    // TotalConnectionCount as the loop last left it, for the pool's descriptor budget (read on any thread).
    std::atomic<uint32_t> m_counted{0};
    std::atomic<uint64_t> m_passes{0};
    std::atomic<uint64_t> m_pumped{0};
    std::atomic<uint64_t> m_evictions{0};
    std::atomic<uint64_t> m_roomSearchSteps{0};
    std::atomic<std::size_t> m_readingAfterPass{0};
    std::atomic<std::size_t> m_answersAfterPass{0};
    HandshakeWorkers m_handshakes{HandshakeWorkers::DefaultThreadCount(), m_wakeUp};
    std::vector<HandshakeWorkers::Step> m_handedBack;

    static constexpr uint64_t cWakeUpKey = 0;
    static constexpr std::size_t cMaxSpareNodes = 1024;
    // Listener i has key 1 + i.
    static constexpr uint64_t cFirstConnectionKey = uint64_t(1) << 32;
};
