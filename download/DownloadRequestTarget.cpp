#include "download/DownloadRequestTarget.h"

#include <algorithm>
#include <utility>

DownloadRequestTarget::DownloadRequestTarget(NullOr<ActionID> action, NullOr<uint32_t> index,
                                             std::vector<OpenSSLHashValue> hashes, NullOr<uint64_t> size,
                                             NullOr<URL> url)
    : m_action(std::move(action)), m_index(std::move(index)), m_hashes(std::move(hashes)), m_size(std::move(size)),
      m_url(std::move(url))
{
    if (!IsURLRequest() && !IsIndexed() && !IsDynamic()) throw NotADownloadRequestTarget();
}

DownloadRequestTarget DownloadRequestTarget::URLRequest(ActionID action)
{
    return DownloadRequestTarget(action, NullOr<uint32_t>(), {}, NullOr<uint64_t>(), NullOr<URL>());
}

DownloadRequestTarget DownloadRequestTarget::Indexed(ActionID action, uint32_t index, const URL& url,
                                                     const NullOr<OpenSSLHashValue>& hash,
                                                     const NullOr<uint64_t>& size)
{
    std::vector<OpenSSLHashValue> hashes;
    if (hash) hashes.push_back(*hash);
    return DownloadRequestTarget(action, index, hashes, size, url);
}

DownloadRequestTarget DownloadRequestTarget::Dynamic(ActionID action, const std::vector<OpenSSLHashValue>& hashes,
                                                     uint64_t size, const URL& url)
{
    return DownloadRequestTarget(action, NullOr<uint32_t>(), hashes, size, url);
}

DownloadRequestTarget DownloadRequestTarget::Dynamic(ActionID action, const OpenSSLHashValue& hash, uint64_t size,
                                                     const URL& url)
{
    return Dynamic(action, std::vector<OpenSSLHashValue>{hash}, size, url);
}

bool DownloadRequestTarget::IsURLRequest() const
{
    return m_action && !m_index && !m_url && m_hashes.empty() && !m_size;
}

bool DownloadRequestTarget::IsIndexed() const { return m_action && m_index && m_url; }

bool DownloadRequestTarget::IsDynamic() const { return m_action && !m_index && m_url && !m_hashes.empty() && m_size; }

namespace {

bool HashListEqual(const std::vector<OpenSSLHashValue>& a, const std::vector<OpenSSLHashValue>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool HashListLess(const std::vector<OpenSSLHashValue>& a, const std::vector<OpenSSLHashValue>& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

bool operator==(const DownloadRequestTarget& a, const DownloadRequestTarget& b)
{
    return NullOrEqual(a.GetActionID(), b.GetActionID()) && HashListEqual(a.GetHashes(), b.GetHashes()) &&
           NullOrEqual(a.GetSize(), b.GetSize()) && NullOrEqual(a.GetIndex(), b.GetIndex()) &&
           NullOrEqual(a.GetURL(), b.GetURL());
}

bool operator<(const DownloadRequestTarget& a, const DownloadRequestTarget& b)
{
    if (!NullOrEqual(a.GetActionID(), b.GetActionID())) return NullOrLessThan(a.GetActionID(), b.GetActionID());
    // Equality of hash lists also needs matching algorithms; the order only sees the digest bytes, so two
    // lists that differ only in algorithm are not ordered by them.
    if (HashListLess(a.GetHashes(), b.GetHashes())) return true;
    if (HashListLess(b.GetHashes(), a.GetHashes())) return false;
    if (!NullOrEqual(a.GetSize(), b.GetSize())) return NullOrLessThan(a.GetSize(), b.GetSize());
    if (!NullOrEqual(a.GetIndex(), b.GetIndex())) return NullOrLessThan(a.GetIndex(), b.GetIndex());
    if (!NullOrEqual(a.GetURL(), b.GetURL())) return NullOrLessThan(a.GetURL(), b.GetURL());
    return false;
}

NullOr<OpenSSLHashValue> FirstHash(const DownloadRequestTarget& target)
{
    if (target.GetHashes().empty()) return NullOr<OpenSSLHashValue>();
    return target.GetHashes().front();
}
