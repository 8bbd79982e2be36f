#pragma once
// The file-error family. Every failure of the file layer is a FileIOError or one of its leaves: the class says
// what went wrong, the object carries the system error number (or 0) and the display paths of up to two
// locations. The message is built when asked for:
//   File error "FileNotFoundError" on "/a" and "/b" : "No such file or directory"
// (the path parts only when the paths are set, the error part only for a non-zero code).
//
// ThrowFileError maps an errno value to its class; FileErrors::ThrowOpenError and ThrowLockError do the same
// for the lock files, with a line on standard error first.

#include <cstdint>
#include <memory>
#include <string>

#include "core/DebuggableException.h"
#include "text/UStringRef.h"

namespace UnixPlatform {
class FileLocation;
}

class FileIOError : public DebuggableException {
public:
    explicit FileIOError(int32_t code);
    FileIOError(const UnixPlatform::FileLocation& location, int32_t code);
    FileIOError(const UnixPlatform::FileLocation& first, const UnixPlatform::FileLocation& second, int32_t code);
    FileIOError(const FileIOError& other);
    FileIOError& operator=(const FileIOError& other);
    ~FileIOError() override;

    int32_t GetCode() const;
    // The display paths given at construction; empty when none was given.
    const std::string& FirstPath() const;
    const std::string& SecondPath() const;

    // The message in the local 8-bit encoding; the class name if it cannot be built.
    const char* what() const noexcept override;
    // The message as UTF-8; the class name if it cannot be built.
    UStringRef<UTF8> uwhat() const noexcept override;

protected:
    // Code 0, no paths: the classes identified by type alone.
    FileIOError();

private:
    struct Record;
    void BuildMessage() const;
    std::unique_ptr<Record> record;
};

// The leaves add no data; they take the constructors of the base.
#define KIV_FILE_ERROR_LEAF(Name)                  \
    class Name : public FileIOError {              \
    public:                                        \
        using FileIOError::FileIOError;            \
        Name() = default;                          \
    }

KIV_FILE_ERROR_LEAF(FileNotFoundError);
KIV_FILE_ERROR_LEAF(FilePermissionError);
KIV_FILE_ERROR_LEAF(FileLockError);
KIV_FILE_ERROR_LEAF(FileResourceError);
KIV_FILE_ERROR_LEAF(DirectoryNotFoundError);
KIV_FILE_ERROR_LEAF(FileFoundError);
KIV_FILE_ERROR_LEAF(FileExistsError);
KIV_FILE_ERROR_LEAF(DirectoryFoundError);
KIV_FILE_ERROR_LEAF(FileCreateFailed);
KIV_FILE_ERROR_LEAF(DirectoryCreateFailed);
KIV_FILE_ERROR_LEAF(FileMoveError);
// Its code is 0 when a unique file was asked for and 1 for a directory, not an error number.
KIV_FILE_ERROR_LEAF(CreateUniqueFileLocationFailed);
KIV_FILE_ERROR_LEAF(EmptyFileLocationError);
KIV_FILE_ERROR_LEAF(RootHasNoParent);
KIV_FILE_ERROR_LEAF(InvalidFileLocation);
KIV_FILE_ERROR_LEAF(InvalidStats);
KIV_FILE_ERROR_LEAF(FileItemError);
KIV_FILE_ERROR_LEAF(EndOfFileError);
KIV_FILE_ERROR_LEAF(FileSeekError);
KIV_FILE_ERROR_LEAF(FileNotOpenError);
KIV_FILE_ERROR_LEAF(FileDiskFullError);

#undef KIV_FILE_ERROR_LEAF

// Throws the class of the error number with the location and the number: EPERM, EACCES FilePermissionError;
// ENOENT FileNotFoundError; EAGAIN FileLockError; ENOMEM, ENFILE, EMFILE FileResourceError; ENOTDIR,
// ENAMETOOLONG DirectoryNotFoundError; any other FileIOError. Returns without throwing for 0.
void ThrowFileError(const UnixPlatform::FileLocation& location, int32_t code);

// The text of an error number: the system's description of it (the C library's English text, whatever the
// locale), or "Error 0x{code}%: Unknown" for a number it has none for, the code as an unsigned 32-bit number
// in decimal digits after the literal "0x".
std::string MakeErrorString(int32_t code);

namespace FileErrors {
// perror("OpenError"), then as ThrowFileError, except that 0 throws a plain FileIOError with code 0.
[[noreturn]] void ThrowOpenError(const UnixPlatform::FileLocation& location, int32_t code);
// perror("LockError"), then a plain FileIOError with the location and the number.
[[noreturn]] void ThrowLockError(const UnixPlatform::FileLocation& location, int32_t code);
}  // namespace FileErrors
