#pragma once

// Copies of caught exceptions: inside a catch handler, CopyCurrentException() turns the exception being
// handled into a heap object that outlives the handler, can be asked for its text, and can be thrown again
// later, on the same or another thread, with its own type.
//
// A copy is made by the copier functions in one process-wide list, tried from the most recently registered
// to the first. Each copier is CopyCurrentException<T>: it re-throws the exception in flight and copies it
// as a T when it is one (a derived object is sliced to T). An exception that no copier recognises becomes
// ExceptionCannotBeCopied.
//
// The last-resort copier for every std::exception (CaughtExceptionOfType<std::exception>, which keeps the
// what() text in a CopiedStdException) and RegisterExceptionCopier<T>, which always registers it first, are
// in text/CopiedStdException.h: they need text/'s ExceptionPL. Nothing in core/ may instantiate
// CaughtExceptionOfType<std::exception> or CopyCurrentException<std::exception>.

#include "core/AutoPtr.h"
#include "core/DebuggableException.h"
#include "text/UStringRef.h"

class CaughtException {
public:
    virtual ~CaughtException();
    // Throws a new copy of the exception held; the copy held is unchanged, so it may be thrown again.
    [[noreturn]] virtual void ThrowACopy() const = 0;
    virtual const char* what() const = 0;
    virtual UStringRef<UTF8> uwhat() const = 0;
};

// A T held by value. ThrowACopy throws a new T with static type T: handlers for T and its bases catch it, a
// handler for a class derived from T does not.
template <class T>
class CaughtExceptionOfType : public CaughtException {
public:
    explicit CaughtExceptionOfType(const T& exception) : m_exception(exception) {}

    [[noreturn]] void ThrowACopy() const override { throw T(m_exception); }
    const char* what() const override { return m_exception.what(); }
    UStringRef<UTF8> uwhat() const override { return m_exception.uwhat(); }

    const T& Exception() const { return m_exception; }

private:
    T m_exception;
};

// Stands for an exception that no copier recognised.
class ExceptionCannotBeCopied : public DebuggableException {};

// Called only while an exception is being handled.
using ExceptionCopierFunction = AutoPtr<CaughtException> (*)();

// Re-throws the exception being handled and, when it is a T, returns a copy of it; otherwise the
// re-thrown exception leaves the function.
template <class T>
AutoPtr<CaughtException> CopyCurrentException()
{
    try {
        throw;
    } catch (const T& exception) {
        return AutoPtr<CaughtException>(new CaughtExceptionOfType<T>(exception));
    }
}

// Appends a copier to the process-wide list unless the same function is already in it.
void RegisterExceptionCopierFunction(ExceptionCopierFunction copier);

// Inside a catch handler: a copy of the exception being handled, never empty. The list is locked while the
// copiers run. Whatever a copier throws is swallowed and the previous one is tried; when none succeeds (or
// nothing is registered) the copy is an ExceptionCannotBeCopied.
AutoPtr<CaughtException> CopyCurrentException();

// Owns the copy: returns normally when it is empty, otherwise throws a copy of the exception it holds (the
// held copy is destroyed as the new exception leaves).
void ConsumeAndThrowACopy(AutoPtr<CaughtException> copy);
