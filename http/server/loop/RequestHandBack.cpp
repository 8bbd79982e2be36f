#include "http/server/loop/RequestHandBack.h"

#include <cstdio>
#include <cstdlib>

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

void LoopThreadViolation(const char* function)
{
    std::fprintf(stderr, "%s called off the server loop's thread\n", function);
    std::fflush(stderr);
    std::abort();
}
