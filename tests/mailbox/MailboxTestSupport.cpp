/*
 * Implements the helpers the mailbox tests share: conversions between text, bytes, hashes and
 * versions, a temporary directory, file and shell access, and a ready-made response. The file
 * helpers throw when they fail, so a test stops there rather than going on with missing data,
 * whereas RunCommand reports failure through its return value.
 */
#include "MailboxTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/HexDecoder.h"
#include "core/HexEncoder.h"

namespace mailboxtest {

std::string Hex(const std::string& bytes) { return HexEncode(ConstData(bytes.data(), bytes.size())); }

std::string Unhex(const std::string& hex)
{
    std::string compact;
    for (char c : hex)
        if (c != ' ')
            compact += c;
    return HexDecode(ConstData(compact.data(), compact.size()));
}

// Wraps a digest already given as hex and hashes nothing itself; 64 tags it as SHA-1.
OpenSSLHashValue SHA1(const std::string& hex) { return MakeOpenSSLHashValueFromHex(ConstData(hex.data(), hex.size()), 64); }

// Parts not listed keep the value a new ManyVersion has. The list must fit into the parts array.
ManyVersion Version(std::initializer_list<uint32_t> parts)
{
    ManyVersion v;
    unsigned i = 0;
    for (uint32_t p : parts)
        v.parts[i++] = p;
    return v;
}

std::vector<unsigned char> Bytes(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// The reference points into the string's own buffer, so the string must outlive it and stay
// unchanged.
UStringRef<UTF8> Ref(const std::string& text)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(text.data());
    return UStringRef<UTF8>(begin, begin + text.size());
}

TemporaryDirectory::TemporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kiv-mailbox-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TemporaryDirectory::~TemporaryDirectory()
{
    // FTW_DEPTH visits a directory after its contents, because remove() deletes only empty
    // directories. FTW_PHYS does not follow symbolic links, so a link is removed and its target
    // stays.
    nftw(
        m_path.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

int RunCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    // A command ended by a signal gives 128 plus the signal number, as a shell does: SIGKILL,
    // which is 9, gives 137.
    return status == -1 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

MailboxResponse SampleResponse()
{
    MailboxResponse response(NullOr<Instant>(Instant(1798000000LL * 1000000)));
    MailboxFile first(7, SHA1("0a1b2c3d4e5f60718293a4b5c6d7e8f901234567"),
                      {{U8("Name"), U8("policy.fxf")}, {U8("Size"), U8("12")}});
    MailboxFile second(9, SHA1("ffeeddccbbaa99887766554433221100ffeeddcc"), {});
    response.files[7] = first;
    response.files[9] = second;
    // 1001 has one reference with encrypted data and one without, so a comparison after reading
    // back covers both forms.
    response.computers.emplace_back(1001, Version({3, 0, 7}), Instant(1797000000LL * 1000000), Bytes("sig-one"),
                                    672, 5,
                                    std::vector<MailboxFileReference>{{7, Bytes("secret")}, {9, {}}});
    response.computers.emplace_back(1002, Version({1}), Instant(1797000001LL * 1000000), Bytes("sig-two"), 64, 6,
                                    std::vector<MailboxFileReference>{});
    return response;
}

}  // namespace mailboxtest
