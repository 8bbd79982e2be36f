#pragma once

// The bases of the system's exceptions. DebuggableException's text is the qualified name of the thrown
// class; NonDumpableException marks an exception that ends a piece of work in an expected way.
//
// Upward link: uwhat() returns text/'s UStringRef<UTF8>. It is only declared here (the type is
// incomplete in this header); callers of uwhat() include "text/UStringRef.h". The view is header-only,
// so core/ still links nothing above it.

#include <exception>

struct UTF8;
template <class E>
class UStringRef;

class DebuggableException : public std::exception {
public:
    ~DebuggableException() override;
    // The name of the object's dynamic class, e.g. "TextHeaderDecoder::UnknownTransferEncodingTag".
    // ASCII, valid for the life of the program.
    const char* what() const noexcept override;
    // The same bytes as a UTF-8 view.
    virtual UStringRef<UTF8> uwhat() const noexcept;
};

// Not a std::exception: a handler decides by this base alone what an expected end of work means to it.
class NonDumpableException {
public:
    virtual ~NonDumpableException();
};

class NonDumpableDebuggableException : public DebuggableException, public NonDumpableException {};
