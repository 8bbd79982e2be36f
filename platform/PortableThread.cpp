#include "platform/PortableThread.h"

#include <cstdio>

#include "core/MilliSecondSleep.h"
#include "platform/Thread.h"
#include "platform/ThreadExit.h"

struct PortableThread::StartRecord {
    PortableThreadFunction function;
    void* argument;
    PortableThread* thread;
};

namespace {

// Read once during static initialisation.
const size_t minimumStackSize = UnixPlatform::MinimumStackSize();

}  // namespace

PortableThread::PortableThread(PortableThreadFunction function, void* argument, bool selfDeleting)
    : m_abandoned(false),
      m_complete(false),
      m_function(function),
      m_argument(argument),
      m_notStarted(true),
      m_selfDeleting(selfDeleting),
      m_thread()
{
}

bool PortableThread::Start()
{
    if (!m_notStarted)
        return true;
    m_notStarted = false;

    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result != 0) {
        std::fprintf(stderr, "Unable to pthread_attr_init (%d)\n", result);
        return false;
    }
    struct AttributeGuard {
        pthread_attr_t& attributes;
        ~AttributeGuard() { pthread_attr_destroy(&attributes); }
    } guard{attributes};

    result = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (result != 0) {
        std::fprintf(stderr, "Unable to pthread_attr_setdetachstate (%d)\n", result);
        return false;
    }
    size_t stackSize = 0;
    result = pthread_attr_getstacksize(&attributes, &stackSize);
    if (result != 0) {
        std::fprintf(stderr, "Unable to pthread_attr_getstacksize (%d)\n", result);
        return false;
    }
    if (stackSize < minimumStackSize) {
        result = pthread_attr_setstacksize(&attributes, minimumStackSize);
        if (result != 0) {
            std::fprintf(stderr, "Unable to pthread_attr_setstacksize (%d)\n", result);
            return false;
        }
    }
    StartRecord* record = new StartRecord{m_function, m_argument, this};
    const bool selfDeleting = m_selfDeleting;
    pthread_t thread;
    result = pthread_create(&thread, &attributes, selfDeleting ? &WaitForCompletion : &WaitForAbandon, record);
    if (result != 0) {
        delete record;
        std::fprintf(stderr, "Unable to pthread_create (%d)\n", result);
        return false;
    }
    // A self-deleting thread may already have freed this object.
    if (!selfDeleting)
        m_thread = thread;
    return true;
}

void* PortableThread::WaitForCompletion(void* argument)
{
    StartRecord* record = static_cast<StartRecord*>(argument);
    record->function(record->argument);
    delete record->thread;
    delete record;
    DoThreadExitRoutines();
    return nullptr;
}

void* PortableThread::WaitForAbandon(void* argument)
{
    StartRecord* record = static_cast<StartRecord*>(argument);
    record->function(record->argument);
    record->thread->Complete();
    while (!record->thread->m_abandoned)
        MilliSecondSleep(100);
    delete record->thread;
    delete record;
    DoThreadExitRoutines();
    return nullptr;
}

bool PortableThread::RunPortableThread(PortableThreadFunction function, void* argument)
{
    if (!function)
        return false;
    PortableThread* thread = new PortableThread(function, argument, true);
    if (!thread->Start()) {
        delete thread;
        return false;
    }
    return true;
}

PortableThread* PortableThread::CreatePortableThread(PortableThreadFunction function, void* argument)
{
    if (!function)
        return nullptr;
    PortableThread* thread = new PortableThread(function, argument, false);
    if (!thread->Start()) {
        delete thread;
        return nullptr;
    }
    return thread;
}

PortableThread* PortableThread::CreatePortableThreadSuspended(PortableThreadFunction function, void* argument)
{
    if (!function)
        return nullptr;
    return new PortableThread(function, argument, false);
}

namespace {

struct LaunchRecord {
    PortableThreadFunction function;
    void* argument;
};

void LaunchThreadHelper(void* argument)
{
    LaunchRecord* record = static_cast<LaunchRecord*>(argument);
    PortableThreadFunction function = record->function;
    void* functionArgument = record->argument;
    delete record;
    function(functionArgument);
}

}  // namespace

void LaunchThread(PortableThreadFunction function, void* argument)
{
    LaunchRecord* record = new LaunchRecord{function, argument};
    if (!PortableThread::RunPortableThread(&LaunchThreadHelper, record)) {
        delete record;
        throw ThreadPoolError();
    }
}
