#include "platform/BackgroundWorker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <typeinfo>
#include <utility>

#include "core/MilliSecondSleep.h"
#include "platform/PortableThread.h"

struct BackgroundWorker::State {
    State(BackgroundWorker* worker, bool startPaused, std::shared_ptr<const WorkerSleeper> sleeper)
        : startPaused(startPaused), paused(startPaused), sleeper(std::move(sleeper)), worker(worker)
    {
    }

    std::atomic<bool> shutdownRequested{false};
    std::atomic<bool> shutDown{false};
    std::atomic<bool> pauseRequested{false};
    std::atomic<bool> pausedAcknowledged{false};
    std::atomic<bool> resumeRequested{false};
    std::atomic<bool> resumedAcknowledged{false};
    const bool startPaused;
    std::atomic<bool> paused;
    const std::shared_ptr<const WorkerSleeper> sleeper;

    std::mutex workerLock;       // held while the thread calls the worker
    BackgroundWorker* worker;    // null once detached

    // Wakes a waiting requester when an acknowledgement is set, and the worker's tick when a shutdown is
    // asked: a stop then waits for the work in progress, not for the rest of a tick and a poll.
    std::mutex signalLock;
    std::condition_variable signal;
    void Signal()
    {
        std::lock_guard<std::mutex> lock(signalLock);
        signal.notify_all();
    }
};

namespace {

constexpr uint32_t tickMilliseconds = 100;

// Waits until the flag is set or the seconds have passed; the flag's last state.
bool AwaitFlag(std::mutex& lock, std::condition_variable& signal, const std::atomic<bool>& flag, uint32_t seconds)
{
    std::unique_lock<std::mutex> hold(lock);
    signal.wait_for(hold, std::chrono::seconds(seconds), [&flag] { return flag.load(); });
    return flag;
}

}  // namespace

void WorkerSleeper::Sleep(uint32_t milliseconds) const
{
    MilliSecondSleep(milliseconds);
}

BackgroundWorker::BackgroundWorker(bool startPaused, std::shared_ptr<const WorkerSleeper> sleeper)
    : m_state(std::make_shared<State>(this, startPaused,
                                      sleeper ? std::move(sleeper) : std::make_shared<const WorkerSleeper>()))
{
}

BackgroundWorker::~BackgroundWorker()
{
    DetachWorkerThread();
}

void BackgroundWorker::DetachWorkerThread()
{
    m_state->shutdownRequested = true;
    m_state->Signal();
    std::lock_guard<std::mutex> lock(m_state->workerLock);
    m_state->worker = nullptr;
}

bool BackgroundWorker::Shutdown(uint32_t seconds)
{
    m_state->shutdownRequested = true;
    m_state->Signal();
    NotifyShutdownRequested();
    return AwaitFlag(m_state->signalLock, m_state->signal, m_state->shutDown, seconds);
}

bool BackgroundWorker::Pause(uint32_t seconds)
{
    m_state->pausedAcknowledged = false;
    m_state->pauseRequested = true;
    NotifyPauseRequested();
    return AwaitFlag(m_state->signalLock, m_state->signal, m_state->pausedAcknowledged, seconds);
}

bool BackgroundWorker::Resume(uint32_t seconds)
{
    m_state->resumedAcknowledged = false;
    m_state->resumeRequested = true;
    return AwaitFlag(m_state->signalLock, m_state->signal, m_state->resumedAcknowledged, seconds);
}

void BackgroundWorker::SetPausedFlag(bool paused)
{
    m_state->paused = paused;
}

bool BackgroundWorker::Paused() const
{
    return m_state->paused;
}

void BackgroundWorker::Launch()
{
    std::shared_ptr<State>* share = new std::shared_ptr<State>(m_state);
    try {
        LaunchThread(&ThreadRoutine, share);
    } catch (...) {
        delete share;
        throw;
    }
}

void BackgroundWorker::ThreadRoutine(void* argument)
{
    std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(argument));
    delete static_cast<std::shared_ptr<State>*>(argument);

    {
        std::lock_guard<std::mutex> lock(state->workerLock);
        if (state->worker)
            state->worker->SetPausedFlag(state->startPaused);
    }
    uint32_t wait = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(state->workerLock);
            BackgroundWorker* worker = state->worker;
            if (!worker || state->shutdownRequested)
                break;
            if (state->pauseRequested) {
                worker->SetPausedFlag(true);
                state->pausedAcknowledged = true;
                state->pauseRequested = false;
                state->Signal();
            } else if (state->resumeRequested) {
                worker->SetPausedFlag(false);
                state->resumedAcknowledged = true;
                state->resumeRequested = false;
                state->Signal();
            }
            if (!state->paused && wait == 0) {
                try {
                    wait = worker->DoWork();
                } catch (...) {
                    wait = 0;
                }
            }
        }
        wait = wait < tickMilliseconds ? 0 : wait - tickMilliseconds;
        if (typeid(*state->sleeper) == typeid(WorkerSleeper)) {
            // The real tick, cut short only by a shutdown: the pace of the work is the tick's.
            std::unique_lock<std::mutex> hold(state->signalLock);
            state->signal.wait_for(hold, std::chrono::milliseconds(tickMilliseconds),
                                   [&state] { return state->shutdownRequested.load(); });
        } else {
            state->sleeper->Sleep(tickMilliseconds);
        }
    }
    state->shutDown = true;
    state->shutdownRequested = false;
    state->Signal();
}
