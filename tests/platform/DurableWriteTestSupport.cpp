#include "DurableWriteTestSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include "FileTestSupport.h"
#include "platform/DurableWrite.h"
#include "platform/FileErrors.h"
#include "platform/FileReplacingDataSink.h"

using filetest::Loc;

namespace durabletest {

std::vector<std::string> Entries(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

const Writer kWriters[kWriterCount] = {
    {"bytes",
     [](const std::string& path, const std::string& content) {
         try {
             ReplaceFileWhole(Loc(path), ConstData(content.data(), content.size()));
             return true;
         } catch (const FileIOError&) {
             return false;
         }
     }},
    {"descriptor",
     [](const std::string& path, const std::string& content) {
         return ReplaceFileWhole(path, [&](int fd) {
             return ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
         });
     }},
    {"secret",
     [](const std::string& path, const std::string& content) {
         SecretBytes secret;
         secret.bytes.assign(content.begin(), content.end());
         try {
             ReplaceSecretFileWhole(Loc(path), secret);
             return true;
         } catch (const FileIOError&) {
             return false;
         }
     }},
    // The posted reports' road: a stream into a temporary file, moved into place when it ends.
    {"sink",
     [](const std::string& path, const std::string& content) {
         FileReplacingDataSink sink;
         DataReceiver& in = sink(Loc(path), Loc(path));
         try {
             in.Start();
             in.Receive(ConstData(content.data(), content.size()));
             in.ReceiveEnd();
             return true;
         } catch (const FileIOError&) {
             return false;
         }
     }},
};

}  // namespace durabletest
