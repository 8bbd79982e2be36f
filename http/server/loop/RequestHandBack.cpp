#include "http/server/loop/RequestHandBack.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "http/server/HTTPRequestParameters.h"
#include "http/server/loop/LoopThreadCheck.h"
#include "http/server/loop/ServerWakeUp.h"

RequestHandBack::RequestHandBack(std::shared_ptr<const ServerWakeUp> wakeUp, std::thread::id loopThread)
    : m_wakeUp(std::move(wakeUp)), m_loopThread(loopThread)
{
}

void RequestHandBack::Push(HTTPRequestParameters* request)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(request);
        m_pending.store(true, std::memory_order_release);
    }
    if (!OnLoopThread()) m_wakeUp->Signal();
}

void RequestHandBack::Drain(std::vector<HTTPRequestParameters*>& out)
{
    KIV_ASSERT_ON_LOOP(*this);
    out.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    out.swap(m_queue);
    m_pending.store(false, std::memory_order_relaxed);
}

RequestHold::RequestHold(std::shared_ptr<HTTPRequestParameters> request) : m_request(std::move(request))
{
    if (m_request) m_request->holds.fetch_add(1, std::memory_order_relaxed);
}

RequestHold& RequestHold::operator=(RequestHold&& other) noexcept
{
    if (this != &other) {
        Release();
        m_request = std::move(other.m_request);
    }
    return *this;
}

void RequestHold::Release()
{
    const std::shared_ptr<HTTPRequestParameters> request = std::move(m_request);
    if (!request) return;
    // Taken before the last hold goes: from then on the loop may make the request ready for its next head.
    const std::shared_ptr<RequestHandBack> handBack = request->handBack;
    // Holds taken while another holder held one: only the last of them sees the count reach nothing.
    if (request->holds.fetch_sub(1, std::memory_order_acq_rel) == 1 && handBack) handBack->Push(request.get());
}

ActiveRequests::ActiveRequests(std::shared_ptr<const ServerWakeUp> wakeUp, std::thread::id loopThread)
    : m_handBack(std::make_shared<RequestHandBack>(std::move(wakeUp), loopThread))
{
}

RequestHold ActiveRequests::TakeUp(const Request& request)
{
    KIV_ASSERT_ON_LOOP(*m_handBack);
    request->handBack = m_handBack;
    if (m_spare.empty()) {
        m_list.push_back(request);
    } else {
        m_spare.front() = request;
        m_list.splice(m_list.end(), m_spare, m_spare.begin());
    }
    const iterator added = std::prev(m_list.end());
    if (m_spareIndex.empty()) {
        m_index.emplace(request.get(), added);
    } else {
        Index::node_type node = std::move(m_spareIndex.back());
        m_spareIndex.pop_back();
        node.key() = request.get();
        node.mapped() = added;
        m_index.insert(std::move(node));
    }
    return RequestHold(request);
}

void ActiveRequests::Unindex(const HTTPRequestParameters* request)
{
    auto node = m_index.extract(request);
    if (!node.empty() && m_spareIndex.size() < cMaxSpareNodes) m_spareIndex.push_back(std::move(node));
}

void ActiveRequests::TakeBack(std::vector<Request>& reopen)
{
    reopen.clear();
    // The queue's lock orders everything the last holder did to a request before what follows.
    m_handBack->Drain(m_drained);
    for (HTTPRequestParameters* const handedBack : m_drained) {
        const auto found = m_index.find(handedBack);
        if (found == m_index.end()) continue;
        const iterator i = found->second;
        Unindex(handedBack);
        const auto held = m_held.find((*i)->connection.PollKey());
        if (held != m_held.end()) {
            if (held->second.quieted) (*i)->connection.Quieted();
            auto node = m_held.extract(held);
            if (m_spareHeld.size() < cMaxSpareNodes) m_spareHeld.push_back(std::move(node));
        }
        if ((*i)->connection.IsOpen()) {
            // The connection's next head is read into the same request: its buffers are ready for it.
            reopen.push_back(std::move(*i));
        } else {
            i->reset();
        }
        if (m_spare.size() >= cMaxSpareNodes)
            m_list.erase(i);
        else
            m_spare.splice(m_spare.begin(), m_list, i);
    }
    m_drained.clear();
}

void ActiveRequests::NoteHeld(uint64_t key, const Request& request)
{
    KIV_ASSERT_ON_LOOP(*m_handBack);
    // Only an active request: its take-back lets go of the note.
    if (key == 0 || m_index.count(request.get()) == 0) return;
    const Held held{request.get(), false};
    if (m_spareHeld.empty()) {
        m_held[key] = held;
        return;
    }
    HeldIndex::node_type node = std::move(m_spareHeld.back());
    m_spareHeld.pop_back();
    node.key() = key;
    node.mapped() = held;
    const auto inserted = m_held.insert(std::move(node));
    if (!inserted.inserted) inserted.position->second = held;
}

bool ActiveRequests::Quiet(uint64_t key)
{
    KIV_ASSERT_ON_LOOP(*m_handBack);
    const auto found = m_held.find(key);
    if (found == m_held.end()) return false;
    Held& held = found->second;
    if (held.quieted) return true;
    // The request is alive while active (its node holds it); only its connection's lock is shared with the holder.
    held.quieted = held.request->connection.QuietWhileHeld();
    if (held.quieted) m_quieted.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void LoopThreadViolation(const char* function)
{
    std::fprintf(stderr, "%s called off the server loop's thread\n", function);
    std::fflush(stderr);
    std::abort();
}
