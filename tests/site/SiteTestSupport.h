#pragma once
// Helpers of the site-format tests: a temporary directory, whole files as byte strings, and plain zlib as
// an independent reader and writer of the compressed form.

#include <string>
#include <vector>

#include "logging/CapturedLog.h"

#include "platform/FileLocation.h"

namespace sitetest {

FileLocation Loc(const std::string& path);
std::string PathOf(const FileLocation& location);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path; }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    FileLocation Location(const std::string& name) const { return Loc(path + "/" + name); }
    FileLocation Location() const { return Loc(path); }

private:
    std::string path;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// zlib's own compress2 / uncompress, independent of the code under test.
std::string ZlibCompress(const std::string& plain);
std::string ZlibUncompress(const std::string& compressed);
// "##SC001\0", the given CRC big-endian, then zlib's encoding of the content.
std::string CompressedForm(const std::string& plain, uint32_t crc);
// zlib's crc32 is the reflected CRC; this is the MSB-first CRC-32/BZIP2, computed bit by bit.
uint32_t Bzip2Crc(const std::string& bytes);

// The digest of a file as the openssl command computes it ("sha256", "sha1"), in lower-case hex.
std::string OpensslDigestHex(const std::string& algorithm, const std::string& path);

}  // namespace sitetest
