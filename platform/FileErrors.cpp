/*
 * Carries a failed file call as an exception: the number and display paths are stored at the
 * throw, and the text is put together when what() or uwhat() asks for it. Both go through
 * BuildMessage, which refills two strings in the object's Record, and both drop back to the base
 * class's answer if that throws. ThrowFileError picks the exception class from an errno value; the
 * two FileErrors helpers print to standard error first and, unlike it, never return.
 */
#include "platform/FileErrors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FileLocation.h"
#include "text/Local8Bit.h"

// Sits behind a pointer, so the const BuildMessage can write the two message strings through it.
// They live in the exception, which lets what() return a bare pointer.
struct FileIOError::Record {
    int32_t code = 0;
    std::string firstPath;
    std::string secondPath;
    std::string message;
    std::string localMessage;
};

namespace {

std::string DisplayPath(const UnixPlatform::FileLocation& location)
{
    const AutoUString<UTF8> text = location.GetDisplayPath();
    return std::string(reinterpret_cast<const char*>(text.begin()), text.Ref().SizeInUnits());
}

}  // namespace

FileIOError::FileIOError() : record(new Record) {}

FileIOError::FileIOError(int32_t code) : record(new Record)
{
    record->code = code;
}

FileIOError::FileIOError(const UnixPlatform::FileLocation& location, int32_t code) : record(new Record)
{
    record->code = code;
    record->firstPath = DisplayPath(location);
}

FileIOError::FileIOError(const UnixPlatform::FileLocation& first, const UnixPlatform::FileLocation& second,
                         int32_t code)
    : record(new Record)
{
    record->code = code;
    record->firstPath = DisplayPath(first);
    record->secondPath = DisplayPath(second);
}

// The messages are not copied, since what() and uwhat() rebuild them on each call. Declaring this
// constructor also suppresses the implicit move, so moving an object copies it and record is never
// left null.
FileIOError::FileIOError(const FileIOError& other) : DebuggableException(other), record(new Record)
{
    record->code = other.record->code;
    record->firstPath = other.record->firstPath;
    record->secondPath = other.record->secondPath;
}

FileIOError& FileIOError::operator=(const FileIOError& other)
{
    if (this != &other) {
        record->code = other.record->code;
        record->firstPath = other.record->firstPath;
        record->secondPath = other.record->secondPath;
    }
    return *this;
}

FileIOError::~FileIOError() = default;

int32_t FileIOError::GetCode() const
{
    return record->code;
}

const std::string& FileIOError::FirstPath() const
{
    return record->firstPath;
}

const std::string& FileIOError::SecondPath() const
{
    return record->secondPath;
}

void FileIOError::BuildMessage() const
{
    std::string m = "File error \"";
    m += DebuggableException::what();
    m += "\"";
    if (!record->firstPath.empty()) m += " on \"" + record->firstPath + "\"";
    if (!record->secondPath.empty()) m += " and \"" + record->secondPath + "\"";
    if (record->code != 0) m += " : \"" + MakeErrorString(record->code) + "\"";
    const auto* bytes = reinterpret_cast<const uint8_t*>(m.data());
    const AutoUString<Local8Bit> local = UnixPlatform::ToLocal8Bit(UStringRef<UTF8>(bytes, bytes + m.size()));
    record->localMessage.assign(local.begin(), local.end());
    record->message.swap(m);
}

const char* FileIOError::what() const noexcept
{
    // Allocation can throw, and an exception leaving a noexcept function would end the program.
    // The pointer returned is good until the next what() or uwhat() on this object rewrites the
    // string.
    try {
        BuildMessage();
        return record->localMessage.c_str();
    } catch (...) {
        return DebuggableException::what();
    }
}

UStringRef<UTF8> FileIOError::uwhat() const noexcept
{
    try {
        BuildMessage();
        const auto* bytes = reinterpret_cast<const uint8_t*>(record->message.data());
        return UStringRef<UTF8>(bytes, bytes + record->message.size());
    } catch (...) {
        return DebuggableException::uwhat();
    }
}

std::string MakeErrorString(int32_t code)
{
    // Not strerror: its text follows the locale and, for an unknown number, is not empty.
    if (const char* description = ::strerrordesc_np(code)) return description;
    // The cast shows a negative code as unsigned: -1 gives "Error 0x4294967295%: Unknown".
    return "Error 0x" + std::to_string(static_cast<uint32_t>(code)) + "%: Unknown";
}

void ThrowFileError(const UnixPlatform::FileLocation& location, int32_t code)
{
    switch (code) {
    case 0:
        return;
    case EPERM:
    case EACCES:
        throw FilePermissionError(location, code);
    case ENOENT:
        throw FileNotFoundError(location, code);
    case EAGAIN:
        throw FileLockError(location, code);
    case ENOMEM:
    case ENFILE:
    case EMFILE:
        throw FileResourceError(location, code);
    case ENOTDIR:
    case ENAMETOOLONG:
        throw DirectoryNotFoundError(location, code);
    default:
        throw FileIOError(location, code);
    }
}

namespace FileErrors {

void ThrowOpenError(const UnixPlatform::FileLocation& location, int32_t code)
{
    // perror describes errno as it stands now, not the code argument, so it runs before anything
    // that might change errno.
    std::perror("OpenError");
    ThrowFileError(location, code);
    // Reached only for code 0, where ThrowFileError returns; this throw keeps the [[noreturn]]
    // promise.
    throw FileIOError(location, 0);
}

void ThrowLockError(const UnixPlatform::FileLocation& location, int32_t code)
{
    std::perror("LockError");
    throw FileIOError(location, code);
}

}  // namespace FileErrors
