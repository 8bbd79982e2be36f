#include "platform/ThreadName.h"

#include <pthread.h>

#include <cstring>
#include <string>

#include "core/AsciiNumerals.h"
#include "platform/Thread.h"
#include "platform/ThreadLocal.h"
#include "text/EncodingCast.h"
#include "text/Transcoder.h"

namespace {

// Never destroyed (see platform/ThreadExit.h).
ThreadLocalPtr<std::string>& ThreadNames()
{
    static auto* names = new ThreadLocalPtr<std::string>;
    return *names;
}

// Built during static initialisation, before any thread but the main one exists.
ThreadLocalPtr<std::string>& threadNames = ThreadNames();

// The name last given to the kernel by this thread; kept past the thread-exit routines, like the kernel's
// own copy, so a reused thread named alike again (a request thread for the same path) makes no system call.
thread_local char t_kernelName[16] = {'\0'};

}  // namespace

void SetThreadName(const char* name)
{
    std::string* copy = new std::string(name ? name : "");
    threadNames.Reset(copy);
    char kernelName[sizeof t_kernelName];
    std::strncpy(kernelName, copy->c_str(), sizeof kernelName - 1);
    kernelName[sizeof kernelName - 1] = '\0';
    if (std::strcmp(kernelName, t_kernelName) == 0) return;
    if (pthread_setname_np(pthread_self(), kernelName) == 0) std::memcpy(t_kernelName, kernelName, sizeof kernelName);
}

AutoUString<UTF8> GetThreadName()
{
    const auto id = MakeAsciiDecimalNumeral(UnixPlatform::CurrentThreadIdentifier(), 1);
    const UStringRef<UTF8> idText = EncodingCast<UTF8>(id.AsConstData());
    const std::string* name = threadNames.Get();
    if (!name)
        return MakeUString(idText);
    AutoUString<UTF8> text = Transcode<UTF8, Local8Bit>(EncodingCast<Local8Bit>(*name));
    text += U8(" (");
    text += idText;
    text += U8(")");
    return text;
}
