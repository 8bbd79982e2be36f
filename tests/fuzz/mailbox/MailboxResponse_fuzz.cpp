// The binary mailbox response from a peer: it either fails with the reader's own errors, or writes back to
// bytes that read to the same response and write again unchanged.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "core/StringReceiver.h"
#include "mailbox/MailboxResponseFormat.h"

namespace {

std::string Write(const MailboxResponse& response)
{
    std::string bytes;
    StringReceiver out(bytes);
    WriteMailboxResponse(out, response);
    return bytes;
}

MailboxResponse Read(const std::string& bytes)
{
    ConstDataReader reader(ConstData(bytes.data(), bytes.size()));
    return ReadMailboxResponse(reader);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MailboxResponse response;
    ConstDataReader reader(ConstData(data, data + size));
    try {
        response = ReadMailboxResponse(reader);
    } catch (const DebuggableException&) {
        return 0;
    }
    const std::string once = Write(response);
    const MailboxResponse again = Read(once);
    if (!(again == response) || Write(again) != once)
        std::abort();
    return 0;
}
