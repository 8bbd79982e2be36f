/*
 * Names an exception by its dynamic type, so derived classes need no text of their own.
 */
#include "core/DebuggableException.h"

#include <cstring>
#include <typeinfo>

#include "core/ReadableTypeName.h"
#include "text/UStringRef.h"

DebuggableException::~DebuggableException() = default;

const char* DebuggableException::what() const noexcept
{
    return ReadableTypeName(typeid(*this));
}

UStringRef<UTF8> DebuggableException::uwhat() const noexcept
{
    const char* name = ReadableTypeName(typeid(*this));
    const auto* begin = reinterpret_cast<const uint8_t*>(name);
    // The view leaves out the terminating NUL and owns nothing.
    return UStringRef<UTF8>(begin, begin + std::strlen(name));
}

NonDumpableException::~NonDumpableException() = default;
