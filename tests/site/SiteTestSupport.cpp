/*
 * Gives the site tests their temporary directories, whole-file reads and writes, and reference
 * results for compression and digests. The expected values come from zlib, the openssl command and
 * a bitwise CRC, so that they do not depend on the code under test. Failures in the file, zlib and
 * command helpers are thrown as runtime_error, while the cleanup of a TempDir ignores them.
 */
#include "SiteTestSupport.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sitetest {

// File names reach the system in the local 8-bit encoding: take the environment's (C.UTF-8 under ctest).
const bool localeTaken = std::setlocale(LC_ALL, "") != nullptr;

FileLocation Loc(const std::string& path)
{
    const auto* b = reinterpret_cast<const uint8_t*>(path.data());
    return FileLocation(UStringRef<UTF8>(b, b + path.size()));
}

std::string PathOf(const FileLocation& location)
{
    const ConstData bytes = location.Bytes();
    return std::string(bytes.Chars(), bytes.Length());
}

TempDir::TempDir()
{
    // The array must be writable, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/kiv-site-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp");
    path = pattern;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a folder's content before the folder, since remove fails on one that is not
    // empty. FTW_PHYS keeps the walk from following symbolic links, so a link is deleted and its
    // target is left alone.
    nftw(
        path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream all;
    // For an empty file this sets the fail bit of the string stream, but str() still returns the
    // empty string wanted.
    all << in.rdbuf();
    return all.str();
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path)
{
    struct stat st;
    // With lstat a symbolic link counts as existing even when its target is missing.
    return lstat(path.c_str(), &st) == 0;
}

std::string ZlibCompress(const std::string& plain)
{
    uLongf size = compressBound(plain.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(plain.data()),
                  plain.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("compress2");
    // compress2 has lowered size from the upper bound to the real length, and the unused tail is
    // cut off here.
    out.resize(size);
    return out;
}

std::string ZlibUncompress(const std::string& compressed)
{
    z_stream s{};
    if (inflateInit(&s) != Z_OK)
        throw std::runtime_error("inflateInit");
    std::string out;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    s.avail_in = static_cast<uInt>(compressed.size());
    int r = Z_OK;
    while (r == Z_OK) {
        char block[4096];
        s.next_out = reinterpret_cast<Bytef*>(block);
        s.avail_out = sizeof block;
        r = inflate(&s, Z_NO_FLUSH);
        // Only the filled part of the block is taken: with 1000 bytes still available, 4096 - 1000
        // = 3096 are appended.
        out.append(block, sizeof block - s.avail_out);
        if (r == Z_BUF_ERROR && s.avail_in == 0)
            break;
    }
    inflateEnd(&s);
    // Truncated input never reaches the stream's end mark, so it throws instead of returning a
    // partial result.
    if (r != Z_STREAM_END)
        throw std::runtime_error("zlib stream incomplete");
    return out;
}

std::string CompressedForm(const std::string& plain, uint32_t crc)
{
    // The header is 12 bytes: seven characters, a NUL and the CRC. A CRC of 0x01020304 is stored
    // as 01 02 03 04.
    std::string out("##SC001", 7);
    out.push_back('\0');
    out.push_back(static_cast<char>(crc >> 24));
    out.push_back(static_cast<char>(crc >> 16));
    out.push_back(static_cast<char>(crc >> 8));
    out.push_back(static_cast<char>(crc));
    return out + ZlibCompress(plain);
}

uint32_t Bzip2Crc(const std::string& bytes)
{
    uint32_t reg = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        // Each byte enters at the top of the register and bits leave on the left. Empty input
        // skips the loop and gives ~0xFFFFFFFF = 0.
        reg ^= uint32_t(c) << 24;
        for (int i = 0; i < 8; ++i)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
    }
    return ~reg;
}

std::string OpensslDigestHex(const std::string& algorithm, const std::string& path)
{
    // The -r option prints the digest first, then a space and the file name, so the text before
    // the first space is the digest. The path must not contain a single quote.
    const std::string command = "openssl dgst -" + algorithm + " -r '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen");
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    if (!read)
        throw std::runtime_error("openssl dgst gave nothing");
    const std::string text(line);
    return text.substr(0, text.find(' '));
}

}  // namespace sitetest
