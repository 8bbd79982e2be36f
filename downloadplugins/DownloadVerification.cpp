/*
 * Compares a finished file with the hashes and size expected of its target, records what was
 * received for an indexed download, and moves the file into the cache. Availability is answered
 * from the same two places: the state gives the status or the hash, and the cache must hold a file
 * for that hash. The class at the end forwards to the free functions.
 */
#include "downloadplugins/DownloadVerification.h"

#include <string>

#include "crypto/AllowableHashAlgorithms.h"
#include "crypto/HashAlgorithmNames.h"
#include "logging/RequirementFailure.h"
#include "platform/FileErrors.h"
#include "platform/FileItem.h"
#include "platform/FileOperations.h"

namespace {

std::string Str(const UStringRef<UTF8>& text)
{
    return std::string(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
}

// Expected hashes of other algorithms are skipped during verification instead of being treated as
// mismatches.
bool IsCheckedAlgorithm(const OpenSSLHashValue& hash)
{
    return hash.AlgorithmOrZero() == kNID_sha1 || hash.AlgorithmOrZero() == kNID_sha256;
}

}  // namespace

void ThrowDownloadHashMismatch(const OpenSSLHashValue& expected, const MappedOpenSSLHashValue& actual)
{
    const OpenSSLHashValue& found = actual.GetHash(expected);
    throw DownloadHashFailure("Requested " + Str(expected.GetAlgorithmName().Ref()) + " " + expected.AsHexString() +
                              " does not match actual " + Str(found.GetAlgorithmName().Ref()) + " " +
                              found.AsHexString());
}

void ThrowDownloadSizeMismatch(uint64_t expected, uint64_t actual)
{
    throw DownloadSizeFailure("Requested size " + std::to_string(expected) + " does not match actual size " +
                              std::to_string(actual));
}

// The order matters: hashes first, then size, then the state, then the cache, so a rejected file
// changes neither the state nor the cache.
void VerifyAndMoveToCache(const DownloadRequestTarget& target, const FileLocation& file, DownloadState& state,
                          DownloadCache& cache, const NullOr<OpenSSLHashValue>& knownHash)
{
    // The branches for targets that are not dynamic take the index unconditionally, so a request
    // file must not get past here.
    KIV_REQUIRE(!target.IsURLRequest());
    const MappedOpenSSLHashValue digests(file, knownHash);
    std::vector<OpenSSLHashValue> expected;
    if (target.IsDynamic()) {
        expected = target.GetHashes();
    } else {
        bool ignored = false;
        const NullOr<OpenSSLHashValue> stored =
            state.GetHash(target.GetActionID().Value(), target.GetIndex().Value(), ignored);
        // With no stored hash the list stays empty and an indexed file is judged by its size
        // alone.
        if (!stored.IsNull())
            expected.push_back(stored.Value());
    }
    // Each listed SHA-1 or SHA-256 hash has to match; a dynamic target that names one of each
    // needs both.
    for (const OpenSSLHashValue& hash : expected) {
        if (IsCheckedAlgorithm(hash) && !digests.Contains(hash)) {
            ForceNonexistence(file);
            ThrowDownloadHashMismatch(hash, digests);
        }
    }
    // A null size means that none is known and skips the comparison, whereas an expected size of 0
    // is compared like any other.
    const NullOr<uint64_t> expectedSize =
        target.IsDynamic() ? target.GetSize() : state.GetSize(target.GetActionID().Value(), target.GetIndex().Value());
    const FileItem item(file);
    // This must precede the choice of a stat record below. Unlike a mismatch, it throws without
    // deleting the file.
    if (item.Info().state == 3)
        throw FileItemError(file, 0);
    const struct stat64& record = item.Info().state == 0 ? item.Info().own : item.Info().target;
    const uint64_t actualSize = static_cast<uint64_t>(record.st_size);
    if (!expectedSize.IsNull() && expectedSize.Value() != actualSize) {
        ForceNonexistence(file);
        ThrowDownloadSizeMismatch(expectedSize.Value(), actualSize);
    }
    // IsDownloadAvailable later finds an indexed file in the cache through the hash stored here. A
    // dynamic target already carries its hashes and needs no such record.
    if (target.IsIndexed()) {
        const CopiedUString<UTF8> weakest = AllowableHashAlgorithms::WeakestHashAlgorithmFromList(
            AllowableHashAlgorithms::The().GetDownloadAlgorithms());
        // SHA-256 is recorded only when it is itself the weakest algorithm of the download list;
        // any other result selects SHA-1.
        const bool sha256 = LookupHashAlgorithmNID(weakest.Ref()) == kNID_sha256;
        state.SetHash(target.GetActionID().Value(), target.GetIndex().Value(),
                      sha256 ? digests.GetSHA256() : digests.GetSHA1());
        state.SetSize(target.GetActionID().Value(), target.GetIndex().Value(), actualSize);
    }
    cache.MoveIntoCache(file, digests);
}

// The noSpace reference may be null. For a request file it is written only if a status exists and
// is not completed, so a caller should initialise its flag before the call.
bool IsDownloadAvailable(const DownloadRequestTarget& target, const DownloadState& state, const DownloadCache& cache,
                         NullOrRef<bool> noSpace)
{
    if (target.IsURLRequest()) {
        const NullOr<DownloadStatus> status = state.GetStatus(target);
        if (status.IsNull())
            return false;
        if (status.Value().state == DownloadStatus::COMPLETED)
            return true;
        if (!noSpace.IsNull())
            noSpace.Value() = state.IsActiveDownloadsNoSpaceError(status);
        return false;
    }
    if (target.IsIndexed()) {
        const NullOr<OpenSSLHashValue> hash =
            state.GetHash(target.GetActionID().Value(), target.GetIndex().Value(), noSpace);
        // A recorded hash is not enough: the file may be absent from the cache although the state
        // still knows it.
        return !hash.IsNull() && cache.HasFile(hash.Value());
    }
    // One cached file under any of the hashes suffices here, and an empty list is never available.
    for (const OpenSSLHashValue& hash : target.GetHashes())
        if (cache.HasFile(hash))
            return true;
    if (!noSpace.IsNull())
        noSpace.Value() = state.IsActiveDownloadsNoSpaceErrorInDynamicDownloads(target.GetActionID(), target.GetHashes());
    return false;
}

// The request file has to be complete before the targets count. With an empty target list, the
// request file alone decides.
bool AllIndexedDownloadsAvailable(ActionID action, const DownloadState& state,
                                  const std::vector<DownloadRequestTarget>& targets, const DownloadCache& cache)
{
    if (!IsDownloadAvailable(DownloadRequestTarget::URLRequest(action), state, cache, NullOrRef<bool>()))
        return false;
    for (const DownloadRequestTarget& target : targets)
        if (!IsDownloadAvailable(target, state, cache, NullOrRef<bool>()))
            return false;
    return true;
}

bool AllIndexedDownloadsAvailable(ActionID action, const DownloadState& state, const DownloadCache& cache)
{
    return AllIndexedDownloadsAvailable(action, state, state.GetIndexedDownloads(action, NullOrRef<bool>()), cache);
}

bool DownloadVerificationFunctions::IsDownloadAvailable(const DownloadRequestTarget& target, const DownloadState& state,
                                                        const DownloadCache& cache, NullOrRef<bool> noSpace) const
{
    // The leading colons select the free function; without them the name would find this method
    // again and recurse without end. The same holds for the two methods below.
    return ::IsDownloadAvailable(target, state, cache, noSpace);
}

bool DownloadVerificationFunctions::AllIndexedDownloadsAvailable(ActionID action, const DownloadState& state,
                                                                 const DownloadCache& cache) const
{
    return ::AllIndexedDownloadsAvailable(action, state, cache);
}

void DownloadVerificationFunctions::VerifyAndMoveToCache(const DownloadRequestTarget& target, const FileLocation& file,
                                                         DownloadState& state, DownloadCache& cache,
                                                         const NullOr<OpenSSLHashValue>& knownHash) const
{
    ::VerifyAndMoveToCache(target, file, state, cache, knownHash);
}
