/*
 * Starts a Callable on a new joinable pthread and joins it later. Start creates a ThreadData
 * shared by the returned handle and by a record that the new thread frees itself, so either side
 * may let go first. ThreadFunction runs the body and the exit routines and then sets the finished
 * flag, which TryJoinThread reads to avoid blocking. A Thread is a copyable handle that does not
 * join by itself; AutoThread joins when destroyed or assigned over, unless Release has handed the
 * thread back.
 */
#include "platform/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "platform/ThreadExit.h"

namespace UnixPlatform {

namespace {

// The running thread's own share of its bookkeeping; freed by the thread as it ends.
struct StartRecord {
    SharingPtr<ThreadData> data;
};

void* ThreadFunction(void* argument)
{
    StartRecord* record = static_cast<StartRecord*>(argument);
    ThreadData& data = *record->data;
    (*data.body)();
    // Runs before finished is set, so whoever sees the flag knows that the exit routines are done
    // too.
    DoThreadExitRoutines();
    *data.finished.Acquire() = true;
    // Comes last, because data refers to an object that this record may be the last to hold.
    delete record;
    return nullptr;
}

// With an empty keeper nothing here owns the body, so the caller must keep it alive until the
// thread has ended.
Thread Start(Callable* body, const SharingPtr<Callable>& keeper)
{
    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    // The pthread functions return their error code instead of setting errno, so result is what
    // gets thrown.
    if (result != 0)
        throw ThreadError(result);
    struct AttributeGuard {
        pthread_attr_t& attributes;
        ~AttributeGuard() { pthread_attr_destroy(&attributes); }
    } guard{attributes};

    size_t stackSize = 0;
    result = pthread_attr_getstacksize(&attributes, &stackSize);
    if (result != 0)
        throw ThreadError(result);
    // The stack size is only ever raised: a default above the minimum stays as it is.
    if (stackSize < MinimumStackSize()) {
        result = pthread_attr_setstacksize(&attributes, MinimumStackSize());
        if (result != 0)
            throw ThreadError(result);
    }
    result = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    if (result != 0)
        throw ThreadError(result);

    SharingPtr<ThreadData> data(new ThreadData(body, keeper));
    // Once pthread_create succeeds the record belongs to the new thread, which may already have
    // deleted it, so it must not be touched again. After a failure no thread took it, and it is
    // deleted here.
    StartRecord* record = new StartRecord{data};
    pthread_t thread;
    result = pthread_create(&thread, &attributes, &ThreadFunction, record);
    if (result != 0) {
        delete record;
        throw ThreadError(result);
    }
    return Thread(thread, data);
}

}  // namespace

bool Thread::IsFinished() const
{
    if (!m_started)
        return true;
    return *m_data->finished.Acquire();
}

Thread CreateThread(Callable& body)
{
    return Start(&body, SharingPtr<Callable>());
}

Thread CreateThread(const SharingPtr<Callable>& body)
{
    return Start(body.Get(), body);
}

// Takes a copy, so the caller's handle does not become empty; a thread must not be joined a second
// time through another copy.
void JoinThread(Thread thread)
{
    if (thread.IsEmpty())
        return;
    int result = pthread_join(thread.PThread(), nullptr);
    if (result != 0)
        throw ThreadError(result);
}

bool TryJoinThread(Thread thread)
{
    if (thread.IsEmpty())
        return true;
    if (!thread.IsFinished())
        return false;
    // The body has already ended, so this waits only for the thread's last few steps.
    JoinThread(thread);
    return true;
}

// This is the kernel's thread number, not the pthread_t; on the main thread it equals the process
// id.
uint32_t CurrentThreadIdentifier()
{
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

}  // namespace UnixPlatform

bool TryJoinThread(UnixPlatform::Thread thread)
{
    return UnixPlatform::TryJoinThread(thread);
}

AutoThread& AutoThread::operator=(AutoThread&& other)
{
    // Without this test, assigning an object to itself would join its own thread and leave it
    // empty.
    if (this != &other) {
        AutoThread previous;
        previous.Swap(*this);
        Swap(other);
        // previous joins its thread as it goes out of scope.
    }
    return *this;
}

AutoThread::~AutoThread()
{
    try {
        UnixPlatform::JoinThread(m_thread);
    } catch (const UnixPlatform::ThreadError&) {
        // A destructor cannot report it; the thread (if any) can no longer be joined.
    }
}

AutoThread AutoThread::CreateThread(Callable& body)
{
    return Seize(UnixPlatform::CreateThread(body));
}

AutoThread AutoThread::CreateThread(const SharingPtr<Callable>& body)
{
    return Seize(UnixPlatform::CreateThread(body));
}

AutoThread AutoThread::Seize(UnixPlatform::Thread thread)
{
    AutoThread owner;
    owner.m_thread = thread;
    return owner;
}

// Leaves this object empty, so its destructor joins nothing and the duty to join passes to the
// caller.
UnixPlatform::Thread AutoThread::Release()
{
    UnixPlatform::Thread thread = m_thread;
    m_thread = UnixPlatform::Thread();
    return thread;
}

void AutoThread::Swap(AutoThread& other) noexcept
{
    std::swap(m_thread, other.m_thread);
}
