/*
 * Writes and reads the binary file-metadata record; the writer appends the fields in the order in
 * which the reader takes them from its cursor. The first byte tells the reader how the hash at the
 * end is laid out. Nothing follows the digest, so it needs no length of its own and runs to the
 * end of the record.
 */
#include "site/STDFileMetadata.h"

#include "core/Buffer.h"

namespace {

bool IsSHA1(const OpenSSLHashValue& hash) { return hash.GetAlgorithmName().Ref() == U8("sha1"); }

}  // namespace

std::string WriteSTDFileMetadata(const STDFileTransform& transform, uint64_t size, const OpenSSLHashValue& hash)
{
    const bool sha1 = IsSHA1(hash);
    std::string record(1, static_cast<char>(sha1 ? 1 : 2));
    record += WriteSTDFileTransform(transform);
    // Highest byte first, the cast keeping the low eight bits: a size of 258 gives six zero bytes,
    // then 1 and 2.
    for (int shift = 56; shift >= 0; shift -= 8)
        record += static_cast<char>(size >> shift);
    if (!sha1) {
        const CopiedUString<UTF8> name = hash.GetAlgorithmName();
        record.append(reinterpret_cast<const char*>(name.Ref().begin()), name.Ref().SizeInUnits());
        record += ':';
    }
    const ConstData digest = hash.Bytes();
    record.append(digest.Chars(), digest.Length());
    return record;
}

void ReadSTDFileMetadata(ConstData record, STDFileTransform& transform, uint64_t& size,
                         std::vector<OpenSSLHashValue>& hashes)
{
    if (record.IsEmpty())
        throw InvalidSTDFileMetadata(U8("Invalid file-metadata (missing version)"));
    const unsigned char version = record[0];
    if (version == 0 || version > 2)
        throw InvalidSTDFileMetadata(U8("Invalid file-metadata (incompatible version)"));
    // The cursor starts after the version byte, and reading the transform must leave it exactly at
    // the size.
    ConstBuffer cursor(ConstData(record.begin() + 1, record.end()));
    transform = ReadSTDFileTransform(cursor);
    if (cursor.Left() < 8)
        throw InvalidSTDFileMetadata(U8("Invalid file-metadata (file size is missing or invalid)"));
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | cursor.Get();
    size = value;
    // Cleared before the hash is checked, so a record refused below leaves the list empty rather
    // than holding old hashes.
    hashes.clear();
    const ConstData rest = cursor.Rest();
    if (version == 1) {
        if (rest.Length() != 20)
            throw InvalidSTDFileMetadata(U8("Invalid file-metadata (file sha1 is missing or invalid)"));
        hashes.emplace_back(rest, U8("sha1"));
        return;
    }
    const unsigned colon = rest.PositionOf(static_cast<unsigned char>(':'));
    // Both the name and the digest need at least one byte: in "sha256:" with nothing after it the
    // colon is at 6 and the length is 7, so it is refused.
    if (colon == ConstData::notFound || colon == 0 || colon + 1 >= rest.Length())
        throw InvalidSTDFileMetadata(U8("Invalid file-metadata (bad hash format))"));
    const ConstData name(rest.begin(), colon);
    const ConstData digest(rest.begin() + colon + 1, rest.end());
    hashes.emplace_back(digest, UStringRef<UTF8>(name.begin(), name.begin() + name.Length()));
}
