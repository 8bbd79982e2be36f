#pragma once
// ReadAheadReader: a DataReader that pulls its source on a thread of its own, a few blocks ahead of the
// consumer, so that a source costing processor time (an inflater) works while the consumer waits on the
// kernel (a site archive unpacked file by file). From construction to destruction only that thread touches
// the source. A failure of the source is thrown to the consumer where the source's bytes stopped.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/DataReader.h"

class ReadAheadReader : public DataReader {
public:
    static constexpr std::size_t blockSize = 256 * 1024;
    static constexpr std::size_t blocksAhead = 4;

    explicit ReadAheadReader(DataReader& source);
    ReadAheadReader(const ReadAheadReader&) = delete;
    ReadAheadReader& operator=(const ReadAheadReader&) = delete;
    // Stops the thread (after the block it is filling) and waits for it.
    ~ReadAheadReader() override;

    // Starts the source again from its beginning.
    void Reset() override;
    // Waits until the next bytes, the end or a failure is known; false while a failure is still to be thrown.
    bool Finished() const override;
    using DataReader::operator>>;
    DataReader& operator>>(Buffer& out) override;

private:
    void Run();
    void Stop();
    // The next block into m_current; false at the end. Throws the source's failure.
    bool NextBlock();

    DataReader& m_source;
    std::vector<unsigned char> m_current;
    std::size_t m_position = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<std::vector<unsigned char>> m_ready;
    std::exception_ptr m_error;
    bool m_done = false;
    bool m_stop = false;
    std::thread m_thread;
};
