#pragma once

// Whoever can write a "plugin_*" message chooses which program the relay runs, so messages, programs and
// the inbox are taken only from the relay's own user (or root): a message is a regular file, opened without
// following a link, of that owner and not writable by group or others; a program is an absolute path to a
// regular executable by the same rules; the inbox is a directory of the relay's user with mode 0700.
// Every refusal is logged at "critical".

#include <string>

#include "platform/FileLocation.h"
#include "text/ExceptionPL.h"

class DownloadPluginFileRefused : public ExceptionPL {
public:
    using ExceptionPL::ExceptionPL;
};

// The message's bytes (at most 64 MiB); DownloadPluginFileRefused when it breaks the rules, the file error
// when it cannot be read.
std::string ReadInboxMessage(const FileLocation& message);

// 0 when the program may be run; the errno of a program that is not there (ENOENT, ENOTDIR), which the
// caller reports as a launch failure; DownloadPluginFileRefused for one that breaks the rules.
int CheckPluginProgram(const FileLocation& program);

// Refuses a relative program path ("add" messages).
void CheckPluginLocation(const FileLocation& program);

// Gives the relay's own inbox mode 0700; false (logged) when it is not a directory of the relay's user.
bool CheckInbox(const FileLocation& inbox);

// Whether the file of a stat record belongs to the relay's user or root and neither group nor others may
// write it.
bool OwnedAndNotWritableByOthers(uid_t owner, mode_t mode);
