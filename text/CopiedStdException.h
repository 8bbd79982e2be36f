#pragma once

// The last resort of the exception copiers (core/CaughtException.h): a std::exception that no specific
// copier recognises is kept as a CopiedStdException carrying its what() text, and RegisterExceptionCopier<T>
// registers that copier before the first specific one. They live here because they need ExceptionPL.

#include <exception>

#include "core/CaughtException.h"
#include "text/ExceptionPL.h"

// A std::exception known only by its what() text (local 8-bit, stored as UTF-8).
class CopiedStdException : public ExceptionPL {
public:
    explicit CopiedStdException(const char* what) : ExceptionPL(what) {}
};

template <>
class CaughtExceptionOfType<std::exception> : public CaughtException {
public:
    explicit CaughtExceptionOfType(const std::exception& exception) : m_exception(exception.what()) {}

    [[noreturn]] void ThrowACopy() const override { throw CopiedStdException(m_exception); }
    const char* what() const override { return m_exception.what(); }
    UStringRef<UTF8> uwhat() const override { return m_exception.uwhat(); }

    const CopiedStdException& Exception() const { return m_exception; }

private:
    CopiedStdException m_exception;
};

// Registers, once per T in the process, the std::exception copier and then CopyCurrentException<T>: the
// std::exception copier enters the list at the first registration of any type, before every specific one.
// A function that throws a T which a caller may copy calls this before its check.
template <class T>
void RegisterExceptionCopier()
{
    static const bool registered = (RegisterExceptionCopierFunction(&CopyCurrentException<std::exception>),
                                    RegisterExceptionCopierFunction(&CopyCurrentException<T>), true);
    static_cast<void>(registered);
}

// One object of it at namespace scope registers T during static initialisation.
template <class T>
class ExceptionCopierRegistration {
public:
    ExceptionCopierRegistration() { RegisterExceptionCopier<T>(); }
};
