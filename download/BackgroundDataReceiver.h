#pragma once

// Hands a byte stream to one or two other receivers, each on a thread of its own, in large blocks, so that
// the caller's thread (a socket being read) and the targets' work (file writes, a digest) overlap, and the
// targets overlap each other. Two blocks: the caller fills one while the workers pass the other on. The
// targets' Start and ReceiveEnd run on the caller's thread with the workers idle; a failure of a target is
// thrown to the caller at the next hand-over or at ReceiveEnd, and that target gets nothing more. A stream
// that is never ended (the transfer failed) still has every byte received so far passed on before the
// object is destroyed, so a partial file keeps what arrived.
//
// The workers start with the first full block: a stream shorter than a block (most downloads are small files)
// is passed on at its end on the caller's thread, without threads or block-sized buffers.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "core/DataReceiver.h"

class BackgroundDataReceiver : public DataReceiver {
public:
    explicit BackgroundDataReceiver(size_t blockSize = 1048576);
    ~BackgroundDataReceiver() override;
    BackgroundDataReceiver(const BackgroundDataReceiver&) = delete;
    BackgroundDataReceiver& operator=(const BackgroundDataReceiver&) = delete;

    DataReceiver& operator()(DataReceiver& target);
    DataReceiver& operator()(DataReceiver& first, DataReceiver& second);

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

private:
    struct Worker {
        DataReceiver* target = nullptr;
        bool failed = false;  // nothing more is passed to a target that failed
        std::thread thread;
    };

    // Passes on each block numbered after start.
    void Work(Worker& worker, uint64_t start);
    // Waits for the workers to finish their block, then gives them the filled one.
    void HandOver();
    // Waits for every worker to be idle; throws what one failed with.
    void WaitIdle();
    void StopWorkers();
    void StartWorkers();
    // Passes what is being filled to every target that has not failed, on this thread; throws the first failure.
    void PassOnHere();

    std::vector<DataReceiver*> m_targets;
    size_t m_blockSize;
    std::vector<unsigned char> m_filling;
    std::vector<unsigned char> m_passing;
    std::vector<Worker> m_workers;
    std::vector<bool> m_failedHere;  // the targets that failed while passed on here, by index
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_block = 0;  // the number of the block in m_passing
    size_t m_busy = 0;     // workers still passing it on
    bool m_quit = false;
    std::exception_ptr m_failure;
};
