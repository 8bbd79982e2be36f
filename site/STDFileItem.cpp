/*
 * Builds the entries of a file list and compares them. Both constructors split the given name into
 * a file name and, for one type alone, a folder, and FilePath joins the two again. The agent's
 * size, hashes and transform can arrive as an encrypted record, which stays unread until Decrypt
 * is called with the key; before that, those fields do not reflect it.
 */
#include "site/STDFileItem.h"

#include <algorithm>

#include "formats/FileURL.h"
#include "platform/FileItem.h"
#include "crypto/RSAEncryption.h"
#include "site/STDFileMetadata.h"
#include "site/SiteText.h"

UStringRef<UTF8> STDFileItem::ClientFileType() { return U8("FILE"); }
UStringRef<UTF8> STDFileItem::NonClientFileType() { return U8("NONCLIENTFILE"); }
UStringRef<UTF8> STDFileItem::NonClientFilePathType() { return U8("NONCLIENTFILEPATH"); }

namespace {

void CopyVersions(ManyVersion& to, ConstManyVersionRef from)
{
    // Starting from a fresh value keeps old numbers out of the parts not given: two given parts
    // fill parts[0] and parts[1]. Parts beyond ManyVersion::size are dropped.
    to = ManyVersion();
    for (uint32_t i = 0; i < from.Count() && i < ManyVersion::size; ++i)
        to.parts[i] = from.Part(i);
}

}  // namespace

STDFileItem::STDFileItem(const UStringRef<UTF8>& type, const URL& url, const UStringRef<UTF8>& name,
                         const Instant& modified, uint64_t size, const std::vector<OpenSSLHashValue>& hashes,
                         ConstManyVersionRef creationVersions, ConstManyVersionRef modificationVersions,
                         const UStringRef<UTF8>& haURLName)
    : type(type), haURLName(haURLName), modified(modified), url(url), size(size), hashes(hashes)
{
    CopyVersions(this->creationVersions, creationVersions);
    CopyVersions(this->modificationVersions, modificationVersions);
    // Needs type to be set already, since the type decides whether the folder is kept.
    ParseNameForPath(name);
}

STDFileItem::STDFileItem(const FileLocation& location, const UStringRef<UTF8>& name, const Instant& modified,
                         uint64_t size, ConstManyVersionRef creationVersions, ConstManyVersionRef modificationVersions)
    : type(ClientFileType()), modified(modified), url(MakeFileURL(location)), size(size)
{
    CopyVersions(this->creationVersions, creationVersions);
    CopyVersions(this->modificationVersions, modificationVersions);
    ParseNameForPath(name);
}

void STDFileItem::ParseNameForPath(const UStringRef<UTF8>& name)
{
    folderPath = CopiedUString<UTF8>();
    const ConstData bytes = BytesOf(name);
    // The length itself stands for "no separator", as no index reaches it. In "sub/dir/a.txt"
    // split becomes 7: the file name is "a.txt" and the folder, where kept, is "sub/dir/".
    unsigned split = bytes.Length();
    for (unsigned i = bytes.Length(); i-- > 0;)
        if (bytes[i] == '/' || bytes[i] == '\\') {
            split = i;
            break;
        }
    if (split == bytes.Length()) {
        fileName = FileName(name);
        return;
    }
    fileName = FileName(Utf8Ref(ConstData(bytes.begin() + split + 1, bytes.end())));
    if ((type.Ref() == NonClientFilePathType()))
        folderPath = Utf8Ref(ConstData(bytes.begin(), bytes.begin() + split + 1));
}

AutoUString<UTF8> STDFileItem::FilePath() const
{
    AutoUString<UTF8> path;
    // folderPath ends with its separator, so the two parts join as they are.
    if (type.Ref() == NonClientFilePathType())
        path += folderPath.Ref();
    path += fileName.NameURef();
    return path;
}

void STDFileItem::ClearAgentTransform()
{
    // Dropping the encrypted record as well keeps a later Decrypt from filling these fields again.
    encryptedMetadata.clear();
    agentSize = 0;
    agentHashes.clear();
    agentTransform = STDFileTransform::Plain();
}

void STDFileItem::Decrypt(EVP_PKEY* key) const
{
    // A second call finds the record empty and does nothing. The record is cleared only after it
    // has been read, so a failure that throws keeps it for another try. Although const, this
    // writes to the item, so two threads must not call it on the same item at once.
    if (encryptedMetadata.empty())
        return;
    std::vector<unsigned char> record;
    RSADecryptWithPrivateKey(ConstData(encryptedMetadata.data(), encryptedMetadata.size()), record, key);
    ReadSTDFileMetadata(ConstData(record.data(), record.size()), agentTransform, agentSize, agentHashes);
    encryptedMetadata.clear();
    decrypted = true;
}

bool STDFileItem::IsClientFile() const { return (type.Ref() == ClientFileType()); }

bool operator==(const STDFileItem& a, const STDFileItem& b)
{
    // Times are compared as the file system would store them, so a finer difference does not
    // count. The type, URLs and versions are left out. The hash counts are compared before
    // std::equal, which would otherwise run past the end of a shorter b.hashes.
    const UnixPlatform::FileItem rounding;
    return rounding.RoundToFileSystem(a.modified) == rounding.RoundToFileSystem(b.modified) && a.size == b.size &&
           a.hashes.size() == b.hashes.size() && std::equal(a.hashes.begin(), a.hashes.end(), b.hashes.begin()) &&
           a.fileName == b.fileName && a.folderPath.Ref() == b.folderPath.Ref();
}
