#include "platform/FileErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <typeinfo>

#include "FileTestSupport.h"
#include "platform/FileLocation.h"

using filetest::Loc;
using filetest::Str;

namespace {

template <class Error>
void ExpectThrown(int code, const char* className)
{
    try {
        ThrowFileError(Loc("/x"), code);
        ADD_FAILURE() << "nothing thrown for " << code;
    } catch (const FileIOError& e) {
        EXPECT_EQ(typeid(e), typeid(Error)) << code;
        EXPECT_STREQ(e.DebuggableException::what(), className);
        EXPECT_EQ(e.GetCode(), code);
    }
}

}  // namespace

TEST(FileErrors, ErrnoMapsToItsClass)
{
    ExpectThrown<FilePermissionError>(EPERM, "FilePermissionError");
    ExpectThrown<FilePermissionError>(EACCES, "FilePermissionError");
    ExpectThrown<FileNotFoundError>(ENOENT, "FileNotFoundError");
    ExpectThrown<FileLockError>(EAGAIN, "FileLockError");
    ExpectThrown<FileResourceError>(ENOMEM, "FileResourceError");
    ExpectThrown<FileResourceError>(ENFILE, "FileResourceError");
    ExpectThrown<FileResourceError>(EMFILE, "FileResourceError");
    ExpectThrown<DirectoryNotFoundError>(ENOTDIR, "DirectoryNotFoundError");
    ExpectThrown<DirectoryNotFoundError>(ENAMETOOLONG, "DirectoryNotFoundError");
    // Not FileExistsError / FileDiskFullError: those come only from the writers' own tables.
    for (int code : {EEXIST, EISDIR, ENOSPC, EIO, ELOOP}) ExpectThrown<FileIOError>(code, "FileIOError");
    EXPECT_NO_THROW(ThrowFileError(Loc("/x"), 0));
}

TEST(FileErrors, MessageForm)
{
    try {
        ThrowFileError(Loc("/missing"), ENOENT);
    } catch (const FileIOError& e) {
        EXPECT_EQ(Str(e.uwhat()), "File error \"FileNotFoundError\" on \"/missing\" : \"No such file or directory\"");
        EXPECT_STREQ(e.what(), "File error \"FileNotFoundError\" on \"/missing\" : \"No such file or directory\"");
    }
    EXPECT_EQ(Str(EmptyFileLocationError().uwhat()), "File error \"EmptyFileLocationError\"");
    const FileMoveError move(Loc("/from"), Loc("/to"), EXDEV);
    EXPECT_EQ(Str(move.uwhat()), "File error \"FileMoveError\" on \"/from\" and \"/to\" : \"Invalid cross-device link\"");
    // The system's text, whatever the locale; a number the system has no text for in the fixed form, its
    // digits decimal after a literal 0x.
    EXPECT_EQ(MakeErrorString(EACCES), "Permission denied");
    EXPECT_EQ(MakeErrorString(ENAMETOOLONG), "File name too long");
    EXPECT_EQ(MakeErrorString(100000), "Error 0x100000%: Unknown");
    EXPECT_EQ(MakeErrorString(-1), "Error 0x4294967295%: Unknown");

    const auto* bytes = reinterpret_cast<const uint8_t*>("/\xff");
    const FileIOError binary(FileLocation(UStringRef<Binary8Bit>(bytes, bytes + 2)), 0);
    EXPECT_EQ(Str(binary.uwhat()), "File error \"FileIOError\" on \"2fff\"");
}

TEST(FileErrors, CopiesKeepCodeAndPaths)
{
    const FileNotFoundError original(Loc("/a"), ENOENT);
    FileNotFoundError copy(original);
    EXPECT_EQ(copy.GetCode(), ENOENT);
    EXPECT_EQ(copy.FirstPath(), "/a");
    FileNotFoundError assigned;
    assigned = original;
    EXPECT_EQ(Str(assigned.uwhat()), Str(original.uwhat()));
}

TEST(FileErrors, OpenAndLockErrors)
{
    testing::internal::CaptureStderr();
    try {
        errno = ENOENT;
        FileErrors::ThrowOpenError(Loc("/lock"), ENOENT);
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(e.GetCode(), ENOENT);
    }
    try {
        FileErrors::ThrowOpenError(Loc("/lock"), 0);
    } catch (const FileIOError& e) {
        EXPECT_EQ(typeid(e), typeid(FileIOError));
        EXPECT_EQ(e.GetCode(), 0);
    }
    try {
        FileErrors::ThrowLockError(Loc("/lock"), EACCES);
    } catch (const FileIOError& e) {
        EXPECT_EQ(typeid(e), typeid(FileIOError));  // a plain FileIOError, whatever the number
        EXPECT_EQ(e.GetCode(), EACCES);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("OpenError"), std::string::npos);
    EXPECT_NE(err.find("LockError"), std::string::npos);
}
