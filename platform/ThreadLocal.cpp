/*
 * Wraps a pthread key: creating it and storing a value turn the returned error code into an
 * exception type, while reading has no error to report. The key must outlive its last set or get.
 */
#include "platform/ThreadLocal.h"

#include <cerrno>

namespace UnixPlatform {

ThreadLocalKey::ThreadLocalKey(Destructor destructor)
{
    int result = pthread_key_create(&m_key, destructor);
    if (result == EAGAIN)
        throw TooManyThreadLocalKeys();
    if (result == ENOMEM)
        throw InsufficientMemoryToCreateThreadLocalKey();
    if (result != 0)
        throw UnknownThreadLocalError();
}

ThreadLocalKey::~ThreadLocalKey()
{
    // Runs no destructor: values that threads still hold under the key are not freed here.
    pthread_key_delete(m_key);
}

void SetThreadLocalValue(const ThreadLocalKey& key, void* value)
{
    int result = pthread_setspecific(key.Key(), value);
    if (result == ENOMEM)
        throw InsufficientMemoryToCreateThreadLocalKey();
    if (result == EINVAL)
        throw InvalidThreadLocalKey();
    if (result != 0)
        throw UnknownThreadLocalError();
}

void* GetThreadLocalValue(const ThreadLocalKey& key)
{
    return pthread_getspecific(key.Key());
}

}  // namespace UnixPlatform
