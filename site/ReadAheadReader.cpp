/*
 * Moves bytes from a source to a consumer through a bounded queue of blocks filled by a second
 * thread. Run fills a block without the lock and queues it under the lock; NextBlock moves it into
 * m_current, which, like m_position, belongs to the consumer and needs no lock. One condition
 * variable serves both directions: room in the queue, and a block, the end or a failure. m_done is
 * set together with the last block, so an empty queue with m_done set means that nothing more will
 * come.
 */
#include "site/ReadAheadReader.h"

#include <cstring>

ReadAheadReader::ReadAheadReader(DataReader& source) : m_source(source)
{
    m_thread = std::thread([this] { Run(); });
}

ReadAheadReader::~ReadAheadReader()
{
    Stop();
}

void ReadAheadReader::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ReadAheadReader::Reset()
{
    // Once the thread is joined nothing else here uses the source or the queue, so the lines below
    // need no lock; m_stop must be false again before the new thread looks at it.
    Stop();
    m_source.Reset();
    m_current.clear();
    m_position = 0;
    m_ready.clear();
    m_error = nullptr;
    m_done = false;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void ReadAheadReader::Run()
{
    for (;;) {
        std::vector<unsigned char> block(blockSize);
        std::size_t filled = 0;
        std::exception_ptr error;
        bool end = false;
        try {
            while (filled < block.size() && !(end = m_source.Finished())) {
                Buffer room(Data(block.data() + filled, block.data() + block.size()));
                m_source >> room;
                filled = static_cast<std::size_t>(room.position - block.data());
            }
            if (end) {
                // One more read, of nothing: a source that checks a limit before each read reports there
                // that the bytes it just gave went past it.
                unsigned char none = 0;
                Buffer nothing(Data(&none, &none));
                m_source >> nothing;
            }
        } catch (...) {
            error = std::current_exception();
        }
        block.resize(filled);
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // At most four blocks wait in the queue, one is in this thread's hands and one with
            // the consumer: 6 x 256 KiB, or 1.5 MiB.
            m_changed.wait(lock, [this] { return m_stop || m_ready.size() < blocksAhead; });
            if (m_stop)
                return;
            // Empty blocks stay out of the queue, so when NextBlock returns true there is at least
            // one byte to give.
            if (filled != 0)
                m_ready.push_back(std::move(block));
            if (error || end) {
                m_error = error;
                m_done = true;
            }
        }
        m_changed.notify_all();
        if (error || end)
            return;
    }
}

bool ReadAheadReader::Finished() const
{
    if (m_position < m_current.size())
        return false;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_ready.empty() || m_done; });
    return m_ready.empty() && !m_error;
}

bool ReadAheadReader::NextBlock()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_done; });
        if (m_ready.empty()) {
            // Blocks queued before the failure are given out first; m_error is kept, so a further
            // read throws again.
            if (m_error)
                std::rethrow_exception(m_error);
            return false;
        }
        m_current = std::move(m_ready.front());
        m_ready.pop_front();
    }
    m_position = 0;
    m_changed.notify_all();
    return true;
}

DataReader& ReadAheadReader::operator>>(Buffer& out)
{
    if (out.FreeSpace() == 0)
        return *this;
    if (m_position == m_current.size() && !NextBlock())
        return *this;
    const std::size_t left = m_current.size() - m_position;
    const std::size_t take = left < out.FreeSpace() ? left : out.FreeSpace();
    std::memcpy(out.position, m_current.data() + m_position, take);
    m_position += take;
    out.Advance(static_cast<unsigned>(take));
    return *this;
}
