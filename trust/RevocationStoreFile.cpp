/*
 * Moves a revocation store between memory and its file, encoding under the store's lock but
 * writing to disk after releasing it.
 */
#include "trust/RevocationStoreFile.h"

#include <string>

#include "core/ConstData.h"
#include "platform/FileItem.h"
#include "platform/FileErrors.h"
#include "platform/TextFiles.h"

void LoadRevocations(const FileLocation& location, X509RevocationStore& store)
{
    UnixPlatform::UnixFileInfo info;
    // No file information means nothing to load, and the store keeps its contents.
    if (info.Set(location) != 0) return;
    if (static_cast<uint64_t>(info.target.st_size) >= (uint64_t(1) << 32)) throw RevocationStoreTooLarge();
    const std::string bytes = ReadFileIntoRawString(location);
    ConstBuffer buffer(ConstData(bytes.data(), bytes.size()));
    store.Read(buffer);
}

void StoreRevocations(const FileLocation& location, const X509RevocationStore& store)
{
    std::string bytes;
    {
        // One hold covers the emptiness checks and the encoding, so no other thread can clear the
        // store between them.
        const CriticalSectionTokenPL token = store.Lock();
        if (store.WrittenSizeBound() == 0 || store.IsEmpty()) return;
        bytes = store.Write();
    }
    WriteConstDataToFileReplacing(ConstData(bytes.data(), bytes.size()), location);
}
