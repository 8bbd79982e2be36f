/*
 * Lets workers finish pieces in any order and puts the results back in order for the receiver.
 * Submit places each job in two queues under one mutex: m_waiting, from which Work takes it, and
 * m_inOrder, from which HandOn takes it once done is set. The receiver, m_tail and m_adler are
 * used by the calling thread alone, without a lock, so Add and Finish must not run at the same
 * time. The order of calls is any number of Add, then one Finish.
 */
#include "site/ParallelDeflater.h"

#include "platform/UsableProcessors.h"
#include "platform/ZlibFilter.h"

namespace {

constexpr std::size_t window = 32768;

}  // namespace

ParallelDeflater::ParallelDeflater(DataReceiver& output, unsigned threads)
    : m_output(output), m_maxInFlight(2 * (threads == 0 ? 1 : threads))
{
    m_output.Receive(ZlibStreamHeader());
    try {
        for (unsigned i = 0; i < (threads == 0 ? 1 : threads); ++i)
            m_workers.emplace_back([this] { Work(); });
    } catch (...) {
        // A std::thread still joinable when destroyed ends the program, and the destructor does
        // not run for a half-built object, so the workers already started are joined here.
        Stop();
        throw;
    }
}

ParallelDeflater::~ParallelDeflater()
{
    Stop();
}

void ParallelDeflater::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_workReady.notify_all();
    for (std::thread& worker : m_workers)
        if (worker.joinable())
            worker.join();
    m_workers.clear();
}

unsigned ParallelDeflater::DefaultThreads()
{
    const std::size_t processors = UsableProcessorCount();
    return static_cast<unsigned>(processors > 8 ? 8 : processors);
}

void ParallelDeflater::Add(std::vector<unsigned char> piece)
{
    Submit(std::move(piece), false);
    HandOn(false);
}

void ParallelDeflater::Finish(std::vector<unsigned char> piece)
{
    Submit(std::move(piece), true);
    HandOn(true);
    // zlib wants the checksum with its high byte first: 0x01020304 goes out as 01 02 03 04.
    const unsigned char trailer[4] = {static_cast<unsigned char>(m_adler >> 24), static_cast<unsigned char>(m_adler >> 16),
                                      static_cast<unsigned char>(m_adler >> 8), static_cast<unsigned char>(m_adler)};
    m_output.Receive(ConstData(trailer, sizeof trailer));
}

void ParallelDeflater::Submit(std::vector<unsigned char> piece, bool last)
{
    auto job = std::make_shared<Job>();
    // Taken before m_tail moves on, so the job gets the content ahead of its piece, not the end of
    // the piece itself.
    job->before = m_tail;
    const std::size_t keep = piece.size() < window ? piece.size() : window;
    if (!last) {
        // The window of the next piece: the end of this one, joined to the earlier tail when this one is short.
        std::vector<unsigned char> tail(m_tail);
        tail.insert(tail.end(), piece.end() - static_cast<std::ptrdiff_t>(keep), piece.end());
        // For example, a full tail of 32768 bytes and a piece of 100 make 32868, and the oldest
        // 100 go.
        if (tail.size() > window)
            tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(window));
        m_tail.swap(tail);
    }
    job->length = piece.size();
    job->input = std::move(piece);
    job->last = last;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inOrder.push_back(job);
        m_waiting.push_back(job);
    }
    m_workReady.notify_one();
}

void ParallelDeflater::HandOn(bool all)
{
    for (;;) {
        std::shared_ptr<Job> front;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_inOrder.empty())
                return;
            if (!m_inOrder.front()->done) {
                // With 4 threads the bound is 8: Add returns with 7 or fewer in flight, and at 8
                // waits for the front one.
                if (!all && m_inOrder.size() < m_maxInFlight)
                    return;
                m_jobDone.wait(lock, [this] { return m_inOrder.front()->done; });
            }
            front = m_inOrder.front();
            m_inOrder.pop_front();
        }
        // Read without the lock: the worker wrote these fields before it set done and does not use
        // them afterwards.
        if (front->error)
            std::rethrow_exception(front->error);
        m_adler = Adler32Combine(m_adler, front->adler, front->length);
        m_output.Receive(ConstData(front->output.data(), front->output.size()));
    }
}

void ParallelDeflater::Work()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_workReady.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
            if (m_stop)
                return;
            job = m_waiting.front();
            m_waiting.pop_front();
        }
        std::string output;
        uint32_t adler = 1;
        std::exception_ptr error;
        try {
            const ConstData input(job->input.data(), job->input.size());
            output = DeflatePiece(ConstData(job->before.data(), job->before.size()), input, job->last);
            adler = Adler32(1, input);
        } catch (...) {
            // An exception leaving a thread's function would end the program, so it travels in the
            // job to HandOn.
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            job->output.swap(output);
            job->adler = adler;
            job->error = error;
            std::vector<unsigned char>().swap(job->input);  // the input is no longer needed
            job->done = true;
        }
        m_jobDone.notify_all();
    }
}
