#pragma once

// Which names of the cache folder are known to be there without a stat: a name enters the set when a stat has
// found it, and leaves it with the next change the kernel reports under that name (deleted, moved away, moved
// over, created anew). The kernel queues those reports before the deleting or moving call returns, and every
// question reads the queue first, so a file deleted by hand is never answered from the set. When the reports
// cannot be trusted (the queue overflowed, the folder itself was deleted or moved, or no watch could be made)
// the set is empty and every name is looked at again, as without a watch.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class CacheFolderWatch {
public:
    // The folder's path in the system's encoding; an empty path watches nothing.
    explicit CacheFolderWatch(std::string folder);
    ~CacheFolderWatch();
    CacheFolderWatch(const CacheFolderWatch&) = delete;
    CacheFolderWatch& operator=(const CacheFolderWatch&) = delete;

    // For each name, whether it is known to be there. The returned turn goes to Confirm.
    uint64_t Known(const std::vector<const char*>& names, std::vector<bool>& known);
    // Names a stat found, after Known gave the turn: kept unless a change was reported since that turn, since
    // the change may be one of theirs.
    void Confirm(const std::vector<const char*>& names, uint64_t turn);

    // Whether reports are being read (for the tests: false where the system gives no watch).
    bool Watching();

private:
    void Drain();  // under m_mutex
    void Forget();  // under m_mutex: the set emptied, the watch dropped and made again on the next question

    const std::string m_folder;
    std::mutex m_mutex;
    int m_fd = -1;
    int m_watch = -1;
    uint64_t m_turn = 0;  // one more with every report read
    std::unordered_set<std::string> m_present;
};
