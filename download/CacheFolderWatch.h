#pragma once

// Which names of the cache folder are known to be there without a stat: a name enters the set when a stat has
// found it, and leaves it with the next change the kernel reports under that name (deleted, moved away, moved
// over, created anew). The kernel queues those reports before the deleting or moving call returns, and every
// question reads the queue first, so a file deleted by hand is never answered from the set. The reports come
// through the process's one file watch (platform/FileChangeWatch.h), which also follows the directories on the
// folder's way and looks at the folder's status once a second: when the reports cannot be trusted (the queue
// overflowed, the folder or a directory above it was deleted, moved or replaced, a mount, no watch could be made)
// the set is emptied and every name is looked at again, as without a watch.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/FileChangeWatch.h"

class CacheFolderWatch {
public:
    // The folder's path in the system's encoding; an empty path watches nothing.
    explicit CacheFolderWatch(std::string folder);
    CacheFolderWatch(const CacheFolderWatch&) = delete;
    CacheFolderWatch& operator=(const CacheFolderWatch&) = delete;

    // For each name, whether it is known to be there. The returned turn goes to Confirm.
    uint64_t Known(const std::vector<std::string_view>& names, std::vector<bool>& known);
    // Names a stat found, after Known gave the turn: kept unless a change was reported since that turn, since
    // the change may be one of theirs.
    void Confirm(const std::vector<std::string_view>& names, uint64_t turn);

    // Whether reports are being read (for the tests: false where the system gives no watch).
    bool Watching();
    // The turn Known would give now (one more with every report read), and Watching.
    bool Turn(uint64_t& turn);

private:
    void Drain();  // under m_mutex

    FileChangeWatch::FolderEntries m_entries;
    std::mutex m_mutex;
    bool m_watching = false;
    uint64_t m_turn = 0;  // one more with every report read
    std::unordered_set<std::string> m_present;
    std::string m_probe;  // scratch of Known
    std::vector<std::string> m_reported;  // scratch of Drain
};
