/*
 * Collects incoming bytes in m_filling and passes full blocks to the targets through m_passing,
 * which the workers read without the lock. This works because HandOver swaps the two buffers under
 * m_mutex after WaitIdle has seen m_busy at 0. One condition variable serves both ways: workers
 * wait for m_block to change, the caller waits for m_busy to fall to 0. The targets are chosen
 * with operator() first, then come Start, Receive and ReceiveEnd.
 */
#include "download/BackgroundDataReceiver.h"

#include <algorithm>

// At least 1: with blocks of 0 bytes Receive would take nothing per round and loop for ever.
BackgroundDataReceiver::BackgroundDataReceiver(size_t blockSize) : m_blockSize(std::max<size_t>(blockSize, 1)) {}

namespace {

// What a stream's first bytes get before they show whether it is short.
constexpr size_t cFirstReserve = 65536;

}  // namespace

BackgroundDataReceiver::~BackgroundDataReceiver()
{
    if (m_workers.empty()) {
        try {
            PassOnHere();
        } catch (...) {
            // As with the workers: the transfer has failed already.
        }
        return;
    }
    try {
        HandOver();
        WaitIdle();
    } catch (...) {
        // The transfer has already failed; what could not be passed on is lost with it.
    }
    StopWorkers();
}

DataReceiver& BackgroundDataReceiver::operator()(DataReceiver& target)
{
    m_targets = {&target};
    return *this;
}

DataReceiver& BackgroundDataReceiver::operator()(DataReceiver& first, DataReceiver& second)
{
    m_targets = {&first, &second};
    return *this;
}

void BackgroundDataReceiver::Start()
{
    // Workers are left here when the previous stream was not ended; they are joined before the
    // members below are reset without the lock.
    if (!m_workers.empty()) {
        try {
            WaitIdle();
        } catch (...) {
        }
        StopWorkers();
    }
    for (DataReceiver* target : m_targets)
        target->Start();
    m_filling.clear();
    m_filling.reserve(std::min(m_blockSize, cFirstReserve));
    m_passing.clear();
    m_failedHere.assign(m_targets.size(), false);
    m_failure = nullptr;
    m_busy = 0;
    m_quit = false;
}

void BackgroundDataReceiver::StartWorkers()
{
    m_passing.reserve(m_blockSize);
    // Sized once before a thread starts, since each thread keeps a reference to its element.
    m_workers = std::vector<Worker>(m_targets.size());
    for (size_t i = 0; i < m_targets.size(); ++i) {
        Worker& worker = m_workers[i];
        worker.target = m_targets[i];
        worker.failed = m_failedHere[i];
        // m_block is read here, before HandOver raises it, so a thread that starts late still sees
        // the block as new: start 0, m_block 1.
        worker.thread = std::thread([this, &worker, start = m_block] { Work(worker, start); });
    }
}

void BackgroundDataReceiver::Receive(ConstData data)
{
    const unsigned char* p = data.begin();
    size_t left = data.Length();
    while (left != 0) {
        // With blocks of 4 bytes, 3 held and 6 arriving: 1 completes a block, 4 make the next, 1
        // stays.
        const size_t n = std::min(left, m_blockSize - m_filling.size());
        m_filling.insert(m_filling.end(), p, p + n);
        p += n;
        left -= n;
        if (m_filling.size() == m_blockSize)
            HandOver();
    }
}

void BackgroundDataReceiver::ReceiveEnd()
{
    if (m_workers.empty()) {
        PassOnHere();
    } else {
        HandOver();
        // HandOver waited for the block before; this waits for the last one.
        WaitIdle();
        StopWorkers();
    }
    for (DataReceiver* target : m_targets)
        target->ReceiveEnd();
}

void BackgroundDataReceiver::PassOnHere()
{
    std::exception_ptr failure;
    for (size_t i = 0; i < m_failedHere.size() && !m_filling.empty(); ++i) {
        if (m_failedHere[i])
            continue;
        try {
            m_targets[i]->Receive(ConstData(m_filling.data(), m_filling.data() + m_filling.size()));
        } catch (...) {
            m_failedHere[i] = true;
            if (!failure)
                failure = std::current_exception();
        }
    }
    // Cleared before the throw, so the destructor does not pass the same bytes on again.
    m_filling.clear();
    if (failure)
        std::rethrow_exception(failure);
}

void BackgroundDataReceiver::HandOver()
{
    if (m_workers.empty() && !m_filling.empty())
        StartWorkers();
    WaitIdle();
    if (m_filling.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_filling.swap(m_passing);
        ++m_block;
        m_busy = m_workers.size();
    }
    m_filling.clear();
    m_changed.notify_all();
}

void BackgroundDataReceiver::WaitIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_busy == 0; });
    if (m_failure) {
        std::exception_ptr failure = m_failure;
        // Thrown once; worker.failed keeps the target out afterwards.
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

void BackgroundDataReceiver::StopWorkers()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_changed.notify_all();
    for (Worker& worker : m_workers)
        worker.thread.join();
    m_workers.clear();
}

void BackgroundDataReceiver::Work(Worker& worker, uint64_t start)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    uint64_t done = start;
    for (;;) {
        m_changed.wait(lock, [this, done] { return m_block != done || m_quit; });
        // A new block is tested before m_quit matters, so a block handed over is still passed on
        // when stopping.
        if (m_block == done)
            return;
        done = m_block;
        const bool skip = worker.failed;
        lock.unlock();
        std::exception_ptr failure;
        if (!skip) {
            try {
                worker.target->Receive(ConstData(m_passing.data(), m_passing.data() + m_passing.size()));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        lock.lock();
        if (failure) {
            worker.failed = true;
            if (!m_failure)
                m_failure = failure;
        }
        // Skipping and failing workers count down too, or WaitIdle would not return.
        if (--m_busy == 0)
            m_changed.notify_all();
    }
}
