#pragma once

// The calling thread's name, shown in every log line as "{name} ({id})". The full name lives here; the
// kernel's copy (seen by ps and debuggers) is cut to its 15-byte limit.

#include "text/AutoUString.h"
#include "text/TextEncodings.h"

// Copies the name (local 8-bit encoding) as the calling thread's name, freeing the one it replaces. The
// kernel's copy is set only when it changes: a thread given the same name again makes no system call.
void SetThreadName(const char* name);
// "{name} ({id})" with the name transcoded to UTF-8, or the bare decimal identifier for an unnamed thread.
AutoUString<UTF8> GetThreadName();
