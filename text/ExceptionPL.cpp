/*
 * Keeps every message as UTF-8, converting local 8-bit text on the way in and converting back only
 * when what() is called. what() starts from uwhat(), so the switch to the dynamic class's name for
 * an empty message is decided in one place.
 */
#include "text/ExceptionPL.h"

#include <cstring>
#include <typeinfo>

#include "core/ReadableTypeName.h"
#include "text/EncodingCast.h"
#include "text/Local8Bit.h"

ExceptionPL::ExceptionPL(const UStringRef<UTF8>& message) : m_message(message) {}

ExceptionPL::ExceptionPL(const char* message)
    : m_message(UnixPlatform::ToUTF8(EncodingCast<Local8Bit>(message)))
{
}

ExceptionPL::ExceptionPL(const std::string& message)
    : m_message(UnixPlatform::ToUTF8(EncodingCast<Local8Bit>(message)))
{
}

ExceptionPL::ExceptionPL(const ExceptionPL& other) : DebuggableException(other), m_message(other.m_message) {}

ExceptionPL& ExceptionPL::operator=(const ExceptionPL& other)
{
    // m_local keeps its old text, which does no harm because what() refills it before returning
    // it.
    if (this != &other)
        m_message = other.m_message;
    return *this;
}

ExceptionPL::~ExceptionPL() = default;

const char* ExceptionPL::what() const noexcept
{
    try {
        const AutoUString<Local8Bit> local = UnixPlatform::ToLocal8Bit(uwhat());
        m_local.assign(local.begin(), local.Ref().SizeInUnits());
        return m_local.c_str();
    } catch (...) {
        // Reached when the transcoding fails and also when m_local cannot allocate; either
        // exception would otherwise end the program, as what() is noexcept.
        return ReadableTypeName(typeid(*this));
    }
}

UStringRef<UTF8> ExceptionPL::uwhat() const noexcept
{
    if (!m_message.Ref().IsEmpty())
        return m_message.Ref();
    const char* name = ReadableTypeName(typeid(*this));
    const auto* begin = reinterpret_cast<const uint8_t*>(name);
    return UStringRef<UTF8>(begin, begin + std::strlen(name));
}
