#pragma once

// Replacing a settings or password file whole: the content goes to a new temporary file of its own beside the
// path (the path with ".tmp." and a unique suffix appended, so concurrent writers never share it), which is
// flushed to disk, renamed over the path, and the directory flushed after it. Every step is checked; on any
// failure the temporary file is removed and the old file stays whole. The new file keeps the old one's mode, or
// gets newFileMode exactly (whatever the umask) when there was none.

#include <sys/types.h>

#include <functional>
#include <string>

constexpr mode_t kNewSettingsFileMode = 0640;

// write fills the open descriptor and returns false on failure.
bool ReplaceFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                           mode_t newFileMode = kNewSettingsFileMode);
