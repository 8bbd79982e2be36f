#include "http/server/loop/HTTPServer.h"

#include <sys/resource.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>

#include "formats/URLInfo.h"
#include "http/server/tls/AllTLSCiphers.h"
#include "http/server/cgi/CGIUtility.h"
#include "http/server/plugin/HTTPAccessLog.h"
#include "http/server/HTTPDate.h"
#include "http/server/HTTPRequestError.h"
#include "http/server/HTTPResponse.h"
#include "http/server/HTTPServerLogger.h"
#include "http/server/HTTPText.h"
#include "http/server/loop/LoopThreadCheck.h"
#include "http/server/static/OpenFileCache.h"
#include "http/server/tls/SSLSession.h"
#include "http/server/tls/ServerSSLContext.h"
#include "logging/MakeDiagnosticMessage.h"
#include "settings/RegistrySimulator.h"

namespace {

class NoPlugIns : public HTTPPlugInDispatch {
public:
    HTTPPlugIn* Lookup(const URLPath&) const override { return nullptr; }
    void ProcessRequest(HTTPPlugIn&, const HTTPRequestPtr&, PlugInAnswers&, const std::atomic<bool>&,
                        const HTTPServerConfiguration&, ThreadGroup&) const override
    {
    }
};

// A safety net only: every event the loop waits for wakes it (sockets, hand-backs, the stop event, deadlines).
const TimeInterval cPollTimeout(1000000);
const TimeInterval cBusyWait(100000);
// The deadline of a connection a handshake thread owns: its own comes back with it.
const TimeMark cNoDeadline(std::numeric_limits<int64_t>::max());

// The descriptor limit, or 0 when there is none to keep to.
uint64_t DescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return limit.rlim_cur;
}

std::string Diagnostic() { return HTTPText::Std(MakeDiagnosticMessage().Ref()); }

}  // namespace

const HTTPPlugInDispatch& HTTPPlugInDispatch::None()
{
    static const NoPlugIns none;
    return none;
}

HTTPServer::HTTPServer(const HTTPServerConfiguration& configuration, const HTTPPlugInDispatch& registry,
                       UnixPlatform::Event& stopEvent, ServerSocketVector* sockets)
    : m_configuration(configuration),
      m_logger(HTTPServerLogger::s_logger),
      m_registry(registry),
      m_stopEvent(stopEvent),
      m_files(configuration, m_pool),
      m_pool(configuration),
      m_answers(m_pool, m_files),
      m_wakeUp(std::make_shared<ServerWakeUp>()),
      m_active(m_wakeUp, std::this_thread::get_id()),
      m_bodies(configuration, *m_logger),
      m_admission(configuration.MaxConnectionsPerAddress, m_context, configuration.AllowSSLMixedMode, *m_logger),
      m_sockets(sockets ? sockets : &m_ownSockets)
{
    if (!sockets) TryBindWithRetry(configuration, stopEvent, &m_ownSockets);
    if (m_sockets->empty()) throw HTTPServerInitalizationError();
    m_pool.AttachLoop(m_active.HandBack());
    m_poll.Add(m_wakeUp->Descriptor(), EPOLLIN, cWakeUpKey);
    m_context = MakeServerSSLContext(configuration, *m_logger);
    // Each counted connection holds its socket, and a file answer one more: the connections and the file
    // answers share what the limit leaves beyond the reserve, so the table is bounded by it and a file answer
    // past it is answered 503.
    m_maxConnections = configuration.MaxConnections;
    if (const uint64_t limit = DescriptorLimit()) {
        const uint64_t reserve = DescriptorReserve(limit);
        const uint64_t budget = limit > reserve + 1 ? limit - reserve : 1;
        m_descriptorBudget = static_cast<uint32_t>(std::min<uint64_t>(budget, 0xFFFFFFFFu));
        m_maxConnections = std::min(m_maxConnections, m_descriptorBudget);
        m_files.SetDescriptorBudget(m_descriptorBudget, &m_counted);
    }
    m_admission.SetLimits(m_maxConnections, m_descriptorBudget);
    if (m_maxConnections < configuration.MaxConnections)
        m_logger->Debug(HTTPText::Ref("MaxConnections lowered to " + std::to_string(m_maxConnections) +
                                      " by the process's descriptor limit"));
}

HTTPServer::~HTTPServer()
{
    m_stopEvent.SetEvent();
    m_stopFlag = true;
    m_wakeUp->SignalStop();
    // Before the connections they hold go.
    m_handshakes.Stop();
    m_bodies.Clear();
    m_requestThreads.JoinAll();
    // The loop has ended and no thread is left inside: what it owned is this thread's to close.
    m_active.HandBack().SetLoopThread(std::this_thread::get_id());
    // The pool's and the reading connections' sockets leave the poll before it closes.
    m_pool.CloseAll();
    m_files.CloseOpenFiles();
}

void HTTPServer::LogTLSCiphers()
{
    if (!m_context) return;
    std::string ciphers;
    for (const auto& name : GetAllTLSCiphers(m_context.get())) {
        if (!ciphers.empty()) ciphers += ' ';
        ciphers += HTTPText::Std(name);
    }
    const std::string port = std::to_string(m_configuration.PortNumber);
    const std::string addresses = HTTPText::Std(m_configuration.BindAddressList.Ref());
    if (!addresses.empty())
        m_logger->Debug(HTTPText::Ref("HTTPS server bound to " + addresses + " on port " + port +
                                      " uses the following TLS ciphers: " + ciphers));
    else
        m_logger->Debug(HTTPText::Ref("HTTPS server on port " + port + " uses the following TLS ciphers: " + ciphers));
}

TimeInterval HTTPServer::PollTimeout() const { return cPollTimeout; }

uint32_t HTTPServer::DescriptorReserve(uint64_t limit)
{
    // The relay's own: a fixed part and a share that grows with the limit (the downloads from the parent,
    // the persistent connections); then the clients answered 503, the files kept open for the next requests,
    // the listeners, the poll and its wake-up.
    const uint64_t own = 192 + limit / 16;
    const uint64_t reserve = own + Admission::cMaxRefusedReading + OpenFileCache::cDefaultCapacity + 16;
    return static_cast<uint32_t>(std::min<uint64_t>(reserve, 0xFFFFFFFFu));
}

void HTTPServer::Run()
{
    // Also when a pass throws out of Run: no handshake thread is left inside a connection.
    struct StopWorkers {
        HandshakeWorkers& workers;
        ~StopWorkers() { workers.Stop(); }
    } stopWorkers{m_handshakes};
    // The thread that runs the loop drains the hand-backs: its own need no wake-up.
    m_active.HandBack().SetLoopThread(std::this_thread::get_id());
    LogTLSCiphers();
    uint32_t busyCount = 0;
    if (!UnixPlatform::WaitForSingleEvent(m_stopEvent, TimeInterval(0))) {
        // The poll sleeps until something happens: setting the stop event is made to be something.
        UnixPlatform::Event runEnded;
        std::thread stopWatch([this, &runEnded] {
            UnixPlatform::WaitForTwoEvents(m_stopEvent, runEnded, TimeInterval(0x7FFFFFFFFFFFFFFFLL));
            m_wakeUp->Signal();
        });
        struct Join {
            UnixPlatform::Event& ended;
            std::thread& thread;
            ~Join()
            {
                ended.SetEvent();
                thread.join();
            }
        } join{runEnded, stopWatch};
        for (;;) {
            try {
                PumpSockets();
                busyCount = 0;
            } catch (const SocketBusyError&) {
                if (busyCount == 0)
                    m_logger->Debug(U8("SocketBusyError encountered, retrying for up to 30 seconds."));
                const uint32_t before = busyCount++;
                if (before > 300) {
                    m_logger->Critical(U8("SocketBusyError persisted for 30 seconds, exiting."));
                    throw;
                }
                UnixPlatform::WaitForSingleEvent(m_stopEvent, cBusyWait);
            }
            if (UnixPlatform::WaitForSingleEvent(m_stopEvent, TimeInterval(0))) break;
        }
    }
    m_stopFlag = true;
    // Request threads waiting for their clients wake with it; the bodies the loop holds end here.
    m_wakeUp->SignalStop();
    m_bodies.Clear();
    // What the connections refer to (the configuration, a derived server's state) may go once Run returns.
    StopHandshakes();
}

void HTTPServer::StopHandshakes()
{
    m_handshakes.Stop();
    TakeBackHandshakes(TimeMark::Now());
}

int HTTPServer::WaitMilliseconds(TimeMark now)
{
    if (!m_work.empty() || !m_passedOver.empty() || m_active.HandBack().Pending()) return 0;
    TimeMark next = now + PollTimeout();
    if (!m_readDeadlines.empty()) next = std::min(next, m_readDeadlines.begin()->first);
    if (m_pool.Size() != 0 || m_files.HoldsOpenFiles()) next = std::min(next, m_poolDeadline);
    next = m_admission.NextDeadline(next);
    next = m_bodies.NextDeadline(next);
    if (next <= now) return 0;
    // Rounded up: waking before the deadline would only make a pass that finds nothing due.
    const int64_t us = (next - now).Microseconds();
    const int64_t ms = (us + 999) / 1000;
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

void HTTPServer::CloseWritingConnections()
{
    KIV_ASSERT_ON_LOOP(m_active.HandBack());
    m_pool.CloseAll();
    m_files.CloseOpenFiles();
}

void HTTPServer::PumpSockets()
{
    KIV_ASSERT_ON_LOOP(m_active.HandBack());
    UpdateListeners(TimeMark::Now());
    const auto& ready = m_poll.Wait(WaitMilliseconds(TimeMark::Now()), cReadyPerPass);
    Pass(ready);
}

void HTTPServer::UpdateListeners(TimeMark now)
{
    const bool listen = m_admission.Listens(now, *this);
    if (listen == m_listening) return;
    for (std::size_t i = 0; i < m_sockets->size(); ++i) {
        if (listen)
            m_poll.Add((*m_sockets)[i]->Descriptor(), EPOLLIN, 1 + i);
        else
            m_poll.Remove((*m_sockets)[i]->Descriptor());
    }
    m_listening = listen;
}

void HTTPServer::Pass(const std::vector<UnixPlatform::EventPoll::Ready>& ready)
{
    m_passes.fetch_add(1, std::memory_order_relaxed);
    ++m_passNumber;
    OnPumpingSockets();
    HTTPDate::Refresh();  // the answers of the pass find the second's date made
    const TimeMark now = TimeMark::Now();
    // Kept between passes: a pass allocates nothing for its lists.
    std::vector<uint64_t>& readable = m_readable;
    std::vector<std::size_t>& listeners = m_readyListeners;
    readable.clear();
    listeners.clear();
    // Those the last pass passed over for their address's share come first: the poll reports a connection
    // again behind those it reported with it, which, answered meanwhile, are readable again by then, so that a
    // connection passed over once would be passed over again pass after pass (seconds of a busy loop).
    for (const uint64_t key : m_passedOver) {
        const auto found = m_readingByKey.find(key);
        // Only the connection passed over: not one that has since left the table and come back under its key.
        if (found == m_readingByKey.end() || !found->second->passedOver) continue;
        found->second->passedOver = false;
        found->second->readablePass = m_passNumber;
        readable.push_back(key);
    }
    m_passedOver.clear();
    // Requests back since the last pass are reading again before the events are looked at: a client that sent
    // its next head as soon as it had its answer finds its connection among the reading ones, not quieted as
    // one a request thread still holds.
    if (m_active.HandBack().Pending()) TakeBackFinishedRequests(now);
    bool woken = false;
    for (const auto& r : ready) {
        if (r.key == cWakeUpKey) {
            // Drained before the take-back below: a hand-back signalled after it wakes the next wait.
            m_wakeUp->Drain();
            woken = true;
        } else if (r.key < cFirstConnectionKey) {
            listeners.push_back(static_cast<std::size_t>(r.key - 1));
        } else if (const auto found = m_readingByKey.find(r.key); found != m_readingByKey.end()) {
            // Passed over by the last pass and so listed already.
            if (found->second->readablePass == m_passNumber) continue;
            found->second->readablePass = m_passNumber;
            readable.push_back(r.key);
        } else if (m_bodies.Has(r.key)) {
            m_bodies.Readable(r.key);
        } else if (m_pool.Has(r.key) || !m_active.Quiet(r.key)) {
            m_pool.MarkReady(r.key, r.events);
        }
    }
    // Requests the pool finished were taken back at the end of the last pass: since then a hand-back (which
    // signals the wake-up) or a thread that just dropped its request can have finished one. The accepts below
    // count the slots, so a pass that accepts looks for the latter too.
    if (woken || !listeners.empty()) TakeBackFinishedRequests(now);
    // Handshake steps signal the wake-up when they come back; on one core a step waiting runs here.
    if (woken || m_handshakes.StepWaitsForCaller()) TakeBackHandshakes(now);
    // Connections with bytes already inside the process, then those the poll reported; before the accepts, so
    // that a kept-alive connection whose next request is arriving is no longer idle when room is made.
    std::vector<uint64_t>& work = m_pumping;
    work.clear();
    work.swap(m_work);
    for (const uint64_t key : work) {
        const auto found = m_readingByKey.find(key);
        if (found != m_readingByKey.end()) PumpReading(found->second, now, false);
    }
    // Each client address in the batch gets its share of it: one with hundreds of connections ready does not
    // push another's few to later passes. Those left go first in the next pass.
    std::size_t addresses = 0;
    for (const uint64_t key : readable) {
        const auto found = m_readingByKey.find(key);
        Admission::AddressReading* const a = found == m_readingByKey.end() ? nullptr : found->second->listed.address;
        if (!a || a->pass == m_passNumber) continue;
        a->pass = m_passNumber;
        a->pumped = 0;
        ++addresses;
    }
    const std::size_t share = addresses > 1 ? std::max<std::size_t>(cReadyPerPass / addresses, 1) : cReadyPerPass;
    for (const uint64_t key : readable) {
        const auto found = m_readingByKey.find(key);
        if (found == m_readingByKey.end()) continue;
        Admission::AddressReading* const a = found->second->listed.address;
        if (a && a->pass == m_passNumber && a->pumped++ >= share) {
            found->second->passedOver = true;
            m_passedOver.push_back(key);
            continue;
        }
        PumpReading(found->second, now, true);
    }
    // Before the accepts: what the held give up is theirs.
    m_admission.EndHeld(now, *this);
    for (const std::size_t i : listeners)
        if (i < m_sockets->size()) m_admission.Accept(*(*m_sockets)[i], now, *this);
    // Time-outs, earliest first; only those due are looked at.
    while (!m_readDeadlines.empty() && m_readDeadlines.begin()->first <= now) {
        const auto found = m_readingByKey.find(m_readDeadlines.begin()->second);
        if (found == m_readingByKey.end()) {
            m_readDeadlines.erase(m_readDeadlines.begin());
            continue;
        }
        Reading& r = *found->second;
        r.connection->CheckIdle(now);
        if (r.connection->IsDone()) {
            EraseReading(found->second);
            continue;
        }
        // Not yet past it (the time-out is "longer than"): due again a microsecond later.
        MoveDeadline(r, std::max(r.connection->Deadline(), now + TimeInterval(1)));
    }
    // Bodies below the minimum rate are cut; those whole go to their plug-ins.
    m_bodies.Expire(now);
    DispatchCollectedBodies();
    // Answers queued above are written now, not a pass later.
    m_poolDeadline = m_pool.Pump(now);
    m_poolDeadline = std::min(m_poolDeadline, m_files.Expire(now));
    // Only the requests handed back are looked at: passes that only move bytes of long answers look at none.
    if (m_active.HandBack().Pending() || now - m_lastReap >= cReapInterval) TakeBackFinishedRequests(now);
    m_readingAfterPass.store(m_readingConnections.size(), std::memory_order_relaxed);
    m_answersAfterPass.store(m_pool.SlotHoldingAnswers(), std::memory_order_relaxed);
    PublishCount();
}

std::unique_ptr<ReadingHTTPConnection> HTTPServer::Reader(HTTPRequestPtr request, TimeMark now,
                                                          ConstData startingData, bool keptAlive)
{
    if (m_spareReaders.empty())
        return std::make_unique<ReadingHTTPConnection>(std::move(request), m_configuration, *m_logger, now,
                                                       startingData, keptAlive);
    std::unique_ptr<ReadingHTTPConnection> reader = std::move(m_spareReaders.back());
    m_spareReaders.pop_back();
    reader->Restart(std::move(request), now, startingData, keptAlive);
    return reader;
}

void HTTPServer::Recycle(std::unique_ptr<ReadingHTTPConnection> reader)
{
    reader->Release();
    if (m_spareReaders.size() < cMaxSpareNodes) m_spareReaders.push_back(std::move(reader));
}

void HTTPServer::AddReadingConnection(HTTPRequestPtr request, TimeMark now, ConstData startingData, bool keptAlive,
                                      bool refused, std::string refusedAddress)
{
    std::unique_ptr<ReadingHTTPConnection> c = Reader(std::move(request), now, startingData, keptAlive);
    if (refused) c->LimitTimeOut(Admission::cRefusalTimeOut);
    ConnectedSocket& connection = c->Request().connection;
    // A connection's key and poll are given once, at its first head.
    if (connection.PollKey() == 0) connection.JoinPoll(m_poll, m_nextKey++);
    const uint64_t key = connection.PollKey();
    const bool pending = c->HasStartingData() || c->Request().connection.IsSSLPending();
    const TimeMark deadline = c->Deadline();
    try {
        // A connection back from the pool is still registered, perhaps for writing.
        connection.Watch(EPOLLIN);
    } catch (const UnixPlatform::EventPollError&) {
        // The kernel would not watch one more descriptor: this connection ends, the others go on.
        m_logger->Critical(HTTPText::Ref("PumpSockets cannot watch the connection of " +
                                         HTTPText::AddressText(c->Request().clientAddress) + ": " + Diagnostic()));
        Recycle(std::move(c));
        return;
    }
    // A kept-alive connection comes back for every request: the nodes of the list and of both indexes are
    // those a finished head left, so that a request allocates none of them.
    if (m_spareReading.empty()) {
        m_readingConnections.push_back(Reading{std::move(c), key, m_readDeadlines.end(), refused});
    } else {
        m_spareReading.front() = Reading{std::move(c), key, m_readDeadlines.end(), refused};
        m_readingConnections.splice(m_readingConnections.end(), m_spareReading, m_spareReading.begin());
    }
    auto i = std::prev(m_readingConnections.end());
    // Deadlines come mostly in order (now plus a time-out): hinted at the end, the tree is not searched.
    if (m_spareDeadlines.empty()) {
        i->deadline = m_readDeadlines.emplace_hint(m_readDeadlines.end(), deadline, key);
    } else {
        auto node = std::move(m_spareDeadlines.back());
        m_spareDeadlines.pop_back();
        node.key() = deadline;
        node.mapped() = key;
        i->deadline = m_readDeadlines.insert(m_readDeadlines.end(), std::move(node));
    }
    if (m_spareKeys.empty()) {
        m_readingByKey.emplace(key, i);
    } else {
        auto node = std::move(m_spareKeys.back());
        m_spareKeys.pop_back();
        node.key() = key;
        node.mapped() = i;
        m_readingByKey.insert(std::move(node));
    }
    i->pass = m_passNumber;
    if (refused) {
        m_admission.RefusedReadingBegins(refusedAddress);
        i->refusedAddress = std::move(refusedAddress);
    } else {
        LinkAddress(*i);
    }
    if (pending) m_work.push_back(key);
}

HTTPServer::ReadingList::iterator HTTPServer::EraseReading(ReadingList::iterator i, bool keepRegistration)
{
    // Out of the poll before the descriptor can close or pass to another thread; a head whose answer the pool
    // may write keeps its registration until the dispatch has shown where the connection went.
    if (!keepRegistration && i->connection) i->connection->Request().connection.Watch(0);
    if (i->refused) m_admission.RefusedReadingEnds(i->refusedAddress);
    m_admission.Unlink(i->listed);
    if (m_spareReading.size() >= cMaxSpareNodes) {
        m_readDeadlines.erase(i->deadline);
        m_readingByKey.erase(i->key);
        return m_readingConnections.erase(i);
    }
    m_spareDeadlines.push_back(m_readDeadlines.extract(i->deadline));
    m_spareKeys.push_back(m_readingByKey.extract(i->key));
    if (i->connection) Recycle(std::move(i->connection));
    const auto next = std::next(i);
    m_spareReading.splice(m_spareReading.end(), m_readingConnections, i);
    return next;
}

void HTTPServer::MoveDeadline(Reading& r, TimeMark deadline)
{
    auto node = m_readDeadlines.extract(r.deadline);
    node.key() = deadline;
    r.deadline = m_readDeadlines.insert(m_readDeadlines.end(), std::move(node));
}

uint32_t HTTPServer::TotalConnectionCount() const
{
    return static_cast<uint32_t>(m_readingConnections.size() - m_admission.RefusedReading() + m_active.size());
}

void HTTPServer::LinkAddress(Reading& r)
{
    const void* const slot = r.connection ? r.connection->Request().connection.AddressSlot() : nullptr;
    if (!slot) return;
    const ReadingHTTPConnection& c = *r.connection;
    m_admission.Link(r.listed, &r, slot,
                     c.IsIdleKeptAlive()   ? Admission::cIdleList
                     : c.HasReadStarted() ? Admission::cStartedList
                                          : Admission::cUnreadList);
}

Admission::Standing HTTPServer::Consider(const Admission::Listed& listed) const
{
    const Reading& r = *static_cast<const Reading*>(listed.owner);
    const ReadingHTTPConnection* const c = r.connection.get();
    Admission::Standing standing;
    standing.gone = r.handedOff || !c || c->IsDone();
    standing.begun = c && c->HasReadStarted();
    standing.joinedThisPass = r.pass == m_passNumber;
    return standing;
}

bool HTTPServer::MakeRoom(const void* newcomer)
{
    uint64_t steps = 0;
    const uint32_t mine = m_admission.Slots().CountOf(newcomer);
    Admission::Listed* const victim = m_admission.ChooseReading(newcomer, mine, *this, steps);
    m_roomSearchSteps.fetch_add(steps, std::memory_order_relaxed);
    if (!victim) return MakeRoomAmongAnswers(newcomer, mine);
    Reading& r = *static_cast<Reading*>(victim->owner);
    r.connection->Close();
    EraseReading(m_readingByKey.at(r.key));
    m_evictions.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool HTTPServer::MakeRoomAmongAnswers(const void* newcomer, uint32_t mine)
{
    // An answer or a body being collected older than cAnswerMinAge gives way, the slowest of the first address in
    // Admission::Largest that has one (its answers first, then its bodies); at any age while the two hold more than the
    // table less what it keeps for new heads.
    const TimeMark now = TimeMark::Now();
    const bool crowded = m_pool.SlotHoldingAnswers() + m_bodies.CollectingCount() +
                             m_maxConnections / cHeadsShareDivisor >
                         m_maxConnections;
    const TimeInterval minAge = crowded ? TimeInterval(0) : cAnswerMinAge;
    uint64_t steps = 0;
    bool ended = false;
    for (const auto& address : m_admission.Largest()) {
        if (address.first == newcomer) continue;
        if (address.second <= mine) break;
        ended = m_pool.EndSlowestAnswerOf(address.first, now, minAge, steps) ||
                m_bodies.EndSlowestOf(address.first, now, minAge, steps);
        if (ended) break;
    }
    m_roomSearchSteps.fetch_add(steps, std::memory_order_relaxed);
    if (!ended) return false;
    m_evictions.fetch_add(1, std::memory_order_relaxed);
    // Its request is back through the hand-back: taken back now, so that the table no longer counts it at the
    // next accept.
    TakeBackFinishedRequests(now);
    return true;
}

void HTTPServer::Admit(const ServerSocket& listener, AutoSOCKET socket, const IPAddressUnified& peer,
                       std::shared_ptr<void> slot, std::string refusedAddress, TimeMark now)
{
    KIV_ASSERT_ON_LOOP(m_active.HandBack());
    const bool refused = !slot;
    ConnectedSocket accepted = listener.Connect(std::move(socket), m_context, peer);
    if (slot) accepted.HoldAddressSlot(std::move(slot));
    AddReadingConnection(std::make_shared<HTTPRequestParameters>(std::move(accepted)), now, ConstData(), false,
                         refused, std::move(refusedAddress));
    PublishCount();
}

uint64_t HTTPServer::FileAnswers() const { return m_files.FileTransferCount(); }

void HTTPServer::TakeBackFinishedRequests(TimeMark now)
{
    KIV_ASSERT_ON_LOOP(m_active.HandBack());
    m_lastReap = now;
    m_requestThreads.ReapFinishedThreads();
    m_active.TakeBack(m_reopened);
    for (HTTPRequestPtr& request : m_reopened) {
        const ConstData rest = request->remainingData.Rest();
        AddReadingConnection(std::move(request), now, rest, true, false);
    }
    m_reopened.clear();
}

void HTTPServer::EndConnection(ReadingHTTPConnection& connection)
{
    connection.Request().connection.Reset();
}

void HTTPServer::PumpReading(ReadingList::iterator i, TimeMark now, bool readable)
{
    if (i->handedOff) return;
    m_pumped.fetch_add(1, std::memory_order_relaxed);
    ReadingHTTPConnection& c = *i->connection;
    std::exception_ptr failure;
    try {
        // Bytes the TLS session holds (decrypted or read ahead) never make the socket readable again.
        readable = readable || c.Request().connection.IsSSLPending();
        if (c.HasStartingData()) c.ProcessStartingData();
        if (readable && !c.IsDone()) {
            if (c.Request().connection.HandshakeStepIsHeavy() && HandOff(i, now)) return;
            c.Read(now);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    AfterRead(i, now, std::move(failure));
}

bool HTTPServer::HandOff(ReadingList::iterator i, TimeMark now)
{
    // Out of the poll, not only asked for no events: a hang-up is reported whatever is asked for.
    i->connection->Request().connection.Watch(0);
    try {
        m_handshakes.Submit(i->key, *i->connection, now);
    } catch (const std::system_error&) {
        // The step runs here; AfterRead registers the connection again.
        return false;
    }
    i->handedOff = true;
    MoveDeadline(*i, cNoDeadline);
    return true;
}

void HTTPServer::TakeBackHandshakes(TimeMark now)
{
    KIV_ASSERT_ON_LOOP(m_active.HandBack());
    m_handedBack.clear();
    m_handshakes.TakeFinished(m_handedBack);
    for (HandshakeWorkers::Step& step : m_handedBack) {
        const auto found = m_readingByKey.find(step.key);
        if (found == m_readingByKey.end()) continue;
        found->second->handedOff = false;
        AfterRead(found->second, now, std::move(step.failure));
    }
    m_handedBack.clear();
}

void HTTPServer::AfterRead(ReadingList::iterator i, TimeMark now, std::exception_ptr failure)
{
    KIV_ASSERT_ON_LOOP(m_active.HandBack());
    ReadingHTTPConnection* const c = i->connection.get();
    const bool refused = i->refused;
    // Taken out of the list and the poll before the connection passes on (to a request thread, to the pool)
    // or closes; kept alive here for the log lines below.
    struct Owned {
        HTTPServer& server;
        std::unique_ptr<ReadingHTTPConnection> reader;
        ~Owned()
        {
            if (reader) server.Recycle(std::move(reader));
        }
        explicit operator bool() const { return reader != nullptr; }
    } owned{*this, nullptr};
    const auto release = [&](bool keepRegistration) {
        if (owned) return;
        if (!keepRegistration) c->Request().connection.Watch(0);
        owned.reader = std::move(i->connection);
        EraseReading(i, true);
    };
    try {
        if (failure) std::rethrow_exception(failure);
        if (c->IsDone() && c->IsHeadComplete()) {
            release(true);
            if (refused) {
                // Answered 503 whatever it asks, and closed; it is never dispatched.
                c->Parameters()->closeAfterResponse = true;
                m_pool.SendResponse(c->Parameters(), ErrorHTTPResponse(503));
            } else {
                ProcessRequest(c->Parameters());
            }
            // Out before the rest of the pass (other heads, TLS handshakes) runs.
            m_pool.PumpFresh(now);
            return;
        }
        if (c->IsDone()) {
            release(false);
            return;
        }
        // Its bytes have begun: among its address's heads that give way before those never read.
        if (i->listed.address && i->listed.list != Admission::cStartedList && c->HasReadStarted())
            m_admission.Relink(i->listed, Admission::cStartedList);
        // Back from a handshake thread, the connection is out of the poll.
        c->Request().connection.Watch(c->Request().connection.SSLWantsWrite() ? EPOLLIN | EPOLLOUT : EPOLLIN);
        if (i->deadline->first != c->Deadline()) {
            // The first byte starts the head's own deadline.
            MoveDeadline(*i, c->Deadline());
        }
    } catch (const HTTPRequestError& error) {
        release(false);
        // What follows a refused head is not known to be a request.
        c->Parameters()->closeAfterResponse = true;
        m_pool.SendResponse(c->Parameters(), ErrorHTTPResponse(error.Status()));
    } catch (const SocketClosedError&) {
        const std::string ip = HTTPText::AddressText(c->Request().clientAddress);
        m_logger->Debug(HTTPText::Ref("Connection closed by remote host -- " + ip));
        release(false);
        EndConnection(*c);
    } catch (const SSL_read_Failed&) {
        const std::string ip = HTTPText::AddressText(c->Request().clientAddress);
        m_logger->Debug(HTTPText::Ref("OpenSSL read connection failed -- " + ip + ": " + Diagnostic()));
        release(false);
        EndConnection(*c);
    } catch (const OpenSSLError&) {
        const std::string ip = HTTPText::AddressText(c->Request().clientAddress);
        const std::string diagnostic = Diagnostic();
        m_logger->AuditSSL(HTTPText::Ref("OpenSSL connection failed " + ip + ": " + diagnostic));
        m_logger->Debug(HTTPText::Ref("OpenSSL connection failed -- " + ip + ": " + diagnostic));
        release(false);
        EndConnection(*c);
    } catch (...) {
        const std::string ip = HTTPText::AddressText(c->Request().clientAddress);
        m_logger->Debug(HTTPText::Ref("PumpSockets read error with client -- " + ip + ": " + Diagnostic()));
        release(false);
        EndConnection(*c);
    }
}

void HTTPServer::PumpReadingConnection(ReadingHTTPConnection& connection, TimeMark now, bool readable)
{
    KIV_ASSERT_ON_LOOP(m_active.HandBack());
    try {
        if (connection.HasStartingData()) connection.ProcessStartingData();
        if (readable && !connection.IsDone()) connection.Read(now);
        if (connection.IsDone() && connection.IsHeadComplete()) ProcessRequest(connection.Parameters());
    } catch (const HTTPRequestError& error) {
        // What follows a refused head is not known to be a request.
        connection.Parameters()->closeAfterResponse = true;
        m_pool.SendResponse(connection.Parameters(), ErrorHTTPResponse(error.Status()));
    }
}

void HTTPServer::ProcessRequest(const HTTPRequestPtr& request)
{
    KIV_ASSERT_ON_LOOP(m_active.HandBack());
    // The settings this thread reads for the request (its checks, a plug-in run here) examine the files once.
    const SettingsReadScope settingsRead;
    OnNewRequest(request);
    // A request the hook answers is never taken back: its connection ends with the answer, which says so.
    const bool closeAfterResponse = request->closeAfterResponse;
    request->closeAfterResponse = true;
    // A connection the hook keeps (a held one) leaves the table, and so its address's count.
    std::shared_ptr<void> slot = request->connection.TakeAddressSlot();
    const ConnectedSocket::DetachedRegistration registration = request->connection.Detached();
    if (ProcessExternalRequest(request, m_stopFlag, m_configuration)) {
        // Unless the hook answered through the pool, the connection is the hook's now, perhaps another thread's
        // that may already be closing it: out of the poll by the descriptor it had, without touching the
        // connection again. A closed descriptor has left the poll already, and its number, if taken again
        // since, is in no registration of this loop's. The connection never comes back to this loop.
        if (!m_pool.IsLastQueued(*request)) registration.Remove();
        return;
    }
    request->connection.HoldAddressSlot(std::move(slot));
    request->closeAfterResponse = closeAfterResponse;
    const URLInfo info(request->url);
    if (!info.HasPath()) {
        // Such a request never becomes active, so its connection is not taken back.
        request->closeAfterResponse = true;
        m_pool.SendResponse(request, ErrorHTTPResponse(404));
        return;
    }
    const URLPath path = info.Path();
    LogHTTPConnection(m_configuration, request->method, request->url, request->clientAddress);
    // Sanitising the target is a good part of a small request's cost: only for a line that is kept.
    if (m_logger->LogsDebug())
        m_logger->Debug(HTTPText::Ref(HTTPText::Std(CGIUtility::SanitizeURL(request->url).UTextWithFragment()) +
                                      " - " + HTTPText::AddressText(request->clientAddress)));
    // The loop's own hold while it dispatches: a request no one else takes up (answered and let go of by a
    // plug-in run here, or whose connection failed) comes back when it ends.
    const RequestHold dispatching = m_active.TakeUp(request);
    HTTPPlugIn* plugIn = m_registry.Lookup(path);
    switch (AllowRequest(request, plugIn)) {
    case Allowed:
        if (plugIn) {
            // A request thread may take the connection at once: what the loop needs of it is noted first. It
            // stays registered for its next head as it was; an event meanwhile quiets it (Pass).
            const uint64_t key = request->connection.PollKey();
            // A body still to come is read here, and the request dispatched once it is whole.
            if (m_registry.CollectsBody(*plugIn, *request) &&
                m_bodies.Collect(request, *plugIn, key, TimeMark::Now()))
                break;
            m_registry.ProcessRequest(*plugIn, request, m_answers, m_stopFlag, m_configuration, m_requestThreads);
            if (!m_pool.IsLastQueued(*request)) m_active.NoteHeld(key, request);
        } else {
            ProcessFileRequest(request);
        }
        break;
    case TLSRequired: {
        const WinVersion& version = request->RequestTavrixVersion();
        if (version == WinVersion(0, 0, 0, 0, 4) || version >= WinVersion(10, 0, 7, 0, 4))
            m_pool.SendResponse(request, RedirectToHttpsResponse(request->url, request->headers));
        else
            m_pool.SendResponse(request, ErrorHTTPResponse(403));
        break;
    }
    case Refused:
        m_pool.SendResponse(request, ErrorHTTPResponse(403));
        break;
    }
}

void HTTPServer::DispatchCollectedBodies()
{
    m_bodies.TakeWhole(m_wholeBodies);
    if (m_wholeBodies.empty()) return;
    const SettingsReadScope settingsRead;
    for (BodyCollector::Whole& whole : m_wholeBodies) {
        // As a dispatch straight from the head: the thread takes its own hold before the collector's goes.
        m_registry.ProcessRequest(*whole.plugIn, whole.request, m_answers, m_stopFlag, m_configuration,
                                 m_requestThreads);
        if (!m_pool.IsLastQueued(*whole.request)) m_active.NoteHeld(whole.key, whole.request);
        whole.hold.Release();
    }
    m_wholeBodies.clear();
}

void HTTPServer::ProcessFileRequest(const HTTPRequestPtr& request)
{
    KIV_ASSERT_ON_LOOP(m_active.HandBack());
    m_files.Serve(request, URLInfo(request->url).Path(), IANANamedTextEncoding(ConstData("utf-8")));
}
