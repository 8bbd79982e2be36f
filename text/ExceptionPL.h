#pragma once

// ExceptionPL: the base of every exception that carries a human-readable message. It keeps the message in
// UTF-8; uwhat() returns it and what() the same text in the local 8-bit encoding. An empty message gives
// the dynamic class's name, as DebuggableException does.
//
// It lives in text/, the lowest layer with owning UTF-8 strings and the local 8-bit conversion; platform's
// file errors and everything above derive from it.

#include <string>

#include "core/DebuggableException.h"
#include "text/CopiedUString.h"
#include "text/UStringRef.h"

class ExceptionPL : public DebuggableException {
public:
    // A UTF-8 message, copied in.
    explicit ExceptionPL(const UStringRef<UTF8>& message);
    // A message in the local 8-bit encoding (a null pointer is an empty message), stored as UTF-8. A text
    // that cannot be transcoded throws the transcoder's exception and no ExceptionPL is made.
    explicit ExceptionPL(const char* message);
    explicit ExceptionPL(const std::string& message);
    // Copies carry the message; their local 8-bit copy starts empty.
    ExceptionPL(const ExceptionPL& other);
    ExceptionPL& operator=(const ExceptionPL& other);
    ~ExceptionPL() override;

    // The message transcoded to the local 8-bit encoding, kept in the object until the next call (so two
    // threads must not call it on one object at once). When the message cannot be transcoded, the dynamic
    // class's name. Never throws.
    const char* what() const noexcept override;
    // The message as a view into the exception, or the dynamic class's name when it is empty.
    UStringRef<UTF8> uwhat() const noexcept override;

private:
    CopiedUString<UTF8> m_message;
    mutable std::string m_local;
};

// An expected end of work that carries a message.
class NonDumpableExceptionPL : public ExceptionPL, public NonDumpableException {
public:
    explicit NonDumpableExceptionPL(const UStringRef<UTF8>& message) : ExceptionPL(message) {}
};
