#pragma once
// ParallelDeflater: one long zlib stream made on several threads. The content comes in pieces of pieceSize
// bytes; each piece is deflated on a worker at the default level, primed with the 32 KiB before it
// (DeflatePiece, platform/ZlibFilter.h), and the results are handed on in order between the zlib header and
// the Adler-32 of the whole: one stream that any inflater reads. The bytes depend on the piece size alone,
// never on the number of threads or their timing.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/DataReceiver.h"

class ParallelDeflater {
public:
    static constexpr unsigned pieceSize = 512 * 1024;

    // threads: the workers (at least one); the output receives the header at once and is never ended here.
    ParallelDeflater(DataReceiver& output, unsigned threads);
    ParallelDeflater(const ParallelDeflater&) = delete;
    ParallelDeflater& operator=(const ParallelDeflater&) = delete;
    // Stops the workers (pieces not yet handed on are dropped) and waits for them.
    ~ParallelDeflater();

    // A piece of exactly pieceSize bytes that is not the last. Hands on the pieces finished so far, in order;
    // waits while too many are in flight. A worker's failure is thrown here or by Finish.
    void Add(std::vector<unsigned char> piece);
    // The last piece (any length, empty included); returns once the whole stream has been handed on.
    void Finish(std::vector<unsigned char> piece);

    // Workers for a stream on this machine: the processors, at most eight.
    static unsigned DefaultThreads();

private:
    struct Job {
        std::vector<unsigned char> before;  // up to 32 KiB of the content before the piece
        std::vector<unsigned char> input;
        uint64_t length = 0;
        bool last = false;
        std::string output;
        uint32_t adler = 1;
        bool done = false;
        std::exception_ptr error;
    };

    void Submit(std::vector<unsigned char> piece, bool last);
    // Hands on finished pieces from the front; with `all`, waits for every piece; otherwise waits only while
    // the number in flight is at its bound.
    void HandOn(bool all);
    void Work();
    void Stop();

    DataReceiver& m_output;
    std::vector<unsigned char> m_tail;  // the last 32 KiB submitted
    uint32_t m_adler = 1;
    unsigned m_maxInFlight;

    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_jobDone;
    std::deque<std::shared_ptr<Job>> m_inOrder;  // submitted, not yet handed on
    std::deque<std::shared_ptr<Job>> m_waiting;  // submitted, not yet taken by a worker
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};
