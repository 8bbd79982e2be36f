#pragma once
// Shared helpers of the mailbox tests: hex texts, a SHA-1 value from its hex, a temporary directory, and
// small records.

#include <string>
#include <vector>

#include "core/ConstData.h"
#include "mailbox/MailboxRecords.h"

namespace mailboxtest {

std::string Hex(const std::string& bytes);
// Spaces in the text are ignored.
std::string Unhex(const std::string& hex);
OpenSSLHashValue SHA1(const std::string& hex);
ManyVersion Version(std::initializer_list<uint32_t> parts);
std::vector<unsigned char> Bytes(const std::string& text);
std::string Str(const UStringRef<UTF8>& text);
UStringRef<UTF8> Ref(const std::string& text);

class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// The command's exit status (system(3)); -1 when it could not run.
int RunCommand(const std::string& command);

// A response of two files and two computers (one without references), version 2.
MailboxResponse SampleResponse();

}  // namespace mailboxtest
