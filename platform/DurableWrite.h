#pragma once
// Replacing a file whole, the one way the relay does it. The content goes to a new file of its own beside the
// target (the target's name with ".tmp." and a unique suffix, made exclusively, so concurrent writers never share
// it), which is forced to disk, renamed over the target, and the directory forced to disk after it. A failure
// before the rename removes the temporary file and leaves the old file whole; a failed directory sync is
// reported with the new file already in place (a rename cannot be taken back), so the name always holds one of
// the two whole.
//
// Permission bits: by default a replaced file keeps the old one's bits and a new one gets newFileMode exactly,
// whatever the umask; the temporary file has its final bits before a byte is written. A secret is 0600 from its
// creation whatever was there before. onlyWhenAbsent puts the file in place with link() instead of rename(), so
// that a file another writer made meanwhile is kept (the write then fails with EEXIST).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/ConstData.h"
#include "platform/FileLocation.h"
#include "platform/FileWriting.h"
#include "platform/SecretBytes.h"

struct DurableWriteOptions {
    mode_t newFileMode = 0600;
    bool keepExistingMode = true;
    bool onlyWhenAbsent = false;
};

// write fills the open descriptor and returns false, errno set, on failure. False, with errno of the failed step,
// on any failure; never throws of its own.
bool ReplaceFileWhole(const std::string& path, const std::function<bool(int fd)>& write,
                      const DurableWriteOptions& options = {});
// The same for bytes in memory; the file error of the failed step.
void ReplaceFileWhole(const FileLocation& target, ConstData data, const DurableWriteOptions& options = {});
// A secret: 0600 from its creation, and the bytes wiped once written or failed.
void ReplaceSecretFileWhole(const FileLocation& target, SecretBytes& secret);

// For a file written and forced to disk elsewhere (a finished download, an upload's last chunk): moves it over
// whatever is at the target and forces the target's directory to disk, so that the name survives a crash.
void MoveIntoPlaceDurably(const FileLocation& source, const FileLocation& target);
// The same for a file still open for writing at source: forces it to disk and closes it first. A failure before
// the move leaves the source (perhaps still open) for the caller to close and remove.
void MoveIntoPlaceDurably(FileWritingPath& written, const FileLocation& source, const FileLocation& target);

// Forced writes made so far by the durable writes of this process: files, and directories.
struct ForcedWriteCounts {
    uint64_t files;
    uint64_t directories;
};
ForcedWriteCounts ForcedWrites();

// Tests only: the next durable write fails at the step with the code, as if its system call had.
namespace DurableWriteFaults {
enum class Step { None, Write, Flush, Rename, DirectorySync };
void FailNextAt(Step step, int code);
}  // namespace DurableWriteFaults
