#pragma once

// The text of the exception being handled, for a log line. Only inside a catch handler: a
// DebuggableException gives its uwhat() (the message of an ExceptionPL, else the type's name), a standard
// exception its what() bytes as UTF-8, anything else "No diagnostic message available". Never throws for
// any exception type.

#include "text/AutoUString.h"
#include "text/TextEncodings.h"

AutoUString<UTF8> MakeDiagnosticMessage();
