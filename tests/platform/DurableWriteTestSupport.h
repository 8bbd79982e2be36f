#pragma once
// The durable-write tests' shared pieces: a directory's names, and the four ways a file is written durably.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace durabletest {

std::vector<std::string> Entries(const std::string& directory);  // sorted, without "." and ".."

// Bytes in memory, a descriptor writer, a secret, and the replacing sink that posted reports take. Each returns
// whether it reported success.
struct Writer {
    const char* name;
    std::function<bool(const std::string& path, const std::string& content)> write;
};
extern const Writer kWriters[4];
constexpr size_t kWriterCount = 4;

}  // namespace durabletest
