/*
 * Builds answers and their lookup keys from a target or from parsed fields, and gives both types
 * one equality and one ordering over the shared members. The two templates read members by name,
 * so DownloadResponse and DownloadResponseKeys must keep the same names for hash, actionID and
 * index. The status takes part only in the operators of DownloadResponse.
 */
#include "download/DownloadResponse.h"

DownloadResponse::DownloadResponse(const DownloadRequestTarget& target, Status s)
    : hash(FirstHash(target)), actionID(target.GetActionID()), index(target.GetIndex()), status(s)
{
}

DownloadResponse::DownloadResponse(const NullOr<ActionID>& action, const NullOr<uint32_t>& i,
                                   const NullOr<OpenSSLHashValue>& h, Status s)
    : hash(h), actionID(action), index(i), status(s)
{
}

DownloadResponseKeys::DownloadResponseKeys(const DownloadRequestTarget& target)
    : hash(FirstHash(target)), actionID(target.GetActionID()), index(target.GetIndex())
{
}

DownloadResponseKeys::DownloadResponseKeys(const DownloadResponse& response)
    : hash(response.hash), actionID(response.actionID), index(response.index)
{
}

namespace {

// -1, 0 or 1 over the shared members; hashes that are unequal but not ordered (equal bytes, another
// algorithm) fall through to the next member.
template <class T>
int CompareKeys(const T& a, const T& b)
{
    if (NullOrLessThan(a.hash, b.hash)) return -1;
    if (NullOrLessThan(b.hash, a.hash)) return 1;
    // An unequal pair is taken as ordered here, so "not less" means greater and a single
    // comparison settles the sign.
    if (!NullOrEqual(a.actionID, b.actionID)) return NullOrLessThan(a.actionID, b.actionID) ? -1 : 1;
    if (!NullOrEqual(a.index, b.index)) return NullOrLessThan(a.index, b.index) ? -1 : 1;
    return 0;
}

// Stricter than CompareKeys giving 0: equal bytes under two algorithms are unequal here, though
// neither key orders before the other.
template <class T>
bool EqualKeys(const T& a, const T& b)
{
    return NullOrEqual(a.hash, b.hash) && NullOrEqual(a.actionID, b.actionID) && NullOrEqual(a.index, b.index);
}

}  // namespace

bool operator==(const DownloadResponse& a, const DownloadResponse& b) { return EqualKeys(a, b) && a.status == b.status; }

bool operator<(const DownloadResponse& a, const DownloadResponse& b)
{
    // The status only breaks a tie: with equal keys, Available (0) sorts before InProcess (1).
    const int keys = CompareKeys(a, b);
    if (keys != 0) return keys < 0;
    return static_cast<int32_t>(a.status) < static_cast<int32_t>(b.status);
}

bool operator==(const DownloadResponseKeys& a, const DownloadResponseKeys& b) { return EqualKeys(a, b); }

bool operator<(const DownloadResponseKeys& a, const DownloadResponseKeys& b) { return CompareKeys(a, b) < 0; }
