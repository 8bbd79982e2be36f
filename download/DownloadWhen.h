#pragma once

// When a queued download may start: Normal waits out the retry interval after a failure, Now does not.

#include <cstdint>

class DownloadWhen {
public:
    enum When : int32_t { Normal = 0, Now = 1 };

    DownloadWhen(When w = Normal) : when(w) {}  // NOLINT: a value from its enumeration

    When when;
};

inline bool operator==(DownloadWhen a, DownloadWhen b) { return a.when == b.when; }
inline bool operator<(DownloadWhen a, DownloadWhen b) { return a.when < b.when; }
