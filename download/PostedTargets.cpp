#include "download/PostedTargets.h"

#include <algorithm>
#include <utility>

namespace {

// A guess from a body's length is trusted this far; beyond it the lists grow as targets come.
constexpr std::size_t cMostReserved = 4096;

}  // namespace

bool PostedTargets::KindOf(bool action, bool index, bool hashes, bool size, bool url, Kind& kind)
{
    if (!action)
        return false;
    if (!index && !url && !hashes && !size)
        kind = URLRequest;
    else if (index && url)
        kind = Indexed;
    else if (!index && url && hashes && size)
        kind = Dynamic;
    else
        return false;
    return true;
}

void PostedTargets::Clear()
{
    m_entries.clear();
    m_hashes.clear();
    m_urls.clear();
    m_hashMark = 0;
    m_urlMark = 0;
}

UStringRef<UTF8> PostedTargets::URLText(std::size_t i) const
{
    const auto* begin = reinterpret_cast<const unsigned char*>(m_urls.data()) + m_entries[i].urlAt;
    return UStringRef<UTF8>(begin, begin + m_entries[i].urlLength);
}

DownloadRequestTarget PostedTargets::Target(std::size_t i) const
{
    const Entry& entry = m_entries[i];
    NullOr<URL> url;
    if (entry.hasURL) {
        // Made in place: assigning a URL to the optional would copy its text once more.
        url = URL();
        *url = URLText(i);
    }
    return DownloadRequestTarget(entry.action, entry.index,
                                 std::vector<OpenSSLHashValue>(HashesBegin(i), HashesEnd(i)), entry.size,
                                 std::move(url));
}

std::vector<DownloadRequestTarget> PostedTargets::Targets() const
{
    std::vector<DownloadRequestTarget> targets;
    targets.reserve(Size());
    for (std::size_t i = 0; i < Size(); ++i)
        targets.push_back(Target(i));
    return targets;
}

void PostedTargets::Add(const DownloadRequestTarget& target)
{
    m_hashes.insert(m_hashes.end(), target.GetHashes().begin(), target.GetHashes().end());
    if (target.GetURL()) {
        const UStringRef<UTF8> text = target.GetURL()->UTextWithFragment();
        m_urls.append(reinterpret_cast<const char*>(text.begin()), text.SizeInUnits());
    }
    Finish(target.GetActionID(), target.GetIndex(), target.GetSize(), !target.GetURL().IsNull());
}

void PostedTargets::Reserve(std::size_t targets)
{
    targets = std::min<std::size_t>(targets, cMostReserved);
    if (targets > m_entries.capacity()) m_entries.reserve(std::max(targets, 2 * m_entries.capacity()));
    if (targets > m_hashes.capacity()) m_hashes.reserve(std::max(targets, 2 * m_hashes.capacity()));
}

void PostedTargets::Finish(const NullOr<ActionID>& action, const NullOr<uint32_t>& index,
                           const NullOr<uint64_t>& size, bool hasURL)
{
    Entry entry;
    const bool hashes = m_hashes.size() != m_hashMark;
    if (!KindOf(!action.IsNull(), !index.IsNull(), hashes, !size.IsNull(), hasURL, entry.kind)) {
        m_hashes.resize(m_hashMark);
        m_urls.resize(m_urlMark);
        throw NotADownloadRequestTarget();
    }
    entry.hasURL = hasURL;
    entry.action = *action;
    entry.index = index;
    entry.size = size;
    entry.firstHash = static_cast<uint32_t>(m_hashMark);
    entry.hashCount = static_cast<uint32_t>(m_hashes.size() - m_hashMark);
    entry.urlAt = m_urlMark;
    entry.urlLength = m_urls.size() - m_urlMark;
    m_entries.push_back(entry);
    m_hashMark = m_hashes.size();
    m_urlMark = m_urls.size();
}
