#pragma once

// KIV_ASSERT_ON_LOOP(loop): at an entry point only the server loop's thread may call (it touches the
// connection table, the poll, the active requests, the writing pool, the static-file road, none of them
// locked). loop is the hand-back, or anything that answers OnLoopThread() from it (the writing pool, which the
// static-file road asks in turn). In builds with assertions (Debug, the sanitizer builds) a call from any
// other thread ends the process with a line naming the function; in release builds it costs nothing. The
// loop's thread is the server's constructor's until Run claims the caller's, and the destructor's once the
// loop has ended (RequestHandBack::SetLoopThread).

#include "http/server/loop/RequestHandBack.h"

// Writes "<function> called off the server loop's thread" to standard error and aborts.
[[noreturn]] void LoopThreadViolation(const char* function);

#ifdef NDEBUG
#define KIV_ASSERT_ON_LOOP(loop) ((void)0)
#else
#define KIV_ASSERT_ON_LOOP(loop) ((loop).OnLoopThread() ? (void)0 : LoopThreadViolation(__func__))
#endif
