#include "site/FileListMerger.h"

#include <algorithm>

#include "text/UStringRefIgnoringCase.h"

namespace {

bool NameBefore(const STDFileItem& a, const STDFileItem& b)
{
    return CompareIgnoreCase(a.fileName.NameURef(), b.fileName.NameURef()) < 0;
}

void SortByName(std::vector<STDFileItem>::iterator begin, std::vector<STDFileItem>::iterator end)
{
    std::sort(begin, end, NameBefore);
}

}  // namespace

void FileListMerger::Start(const FileListHeaderSet& headers)
{
    m_previous = std::move(m_current);
    m_current.clear();
    m_earlierSourceVersions = m_headers.sourceVersions;
    m_listSourceVersions = headers.sourceVersions;
    m_newer = m_earlierSourceVersions <= m_listSourceVersions;
    if (m_headers.sourceVersions == ManyVersion()) {
        m_headers = headers;
    } else {
        m_headers.sourceVersions = Sup(m_headers.sourceVersions, headers.sourceVersions);
        if (m_newer)
            m_headers.version = headers.version;
    }
}

void FileListMerger::ReceiveFileListEntry(const STDFileItem& entry)
{
    if (!Dominates(m_listSourceVersions, entry.modificationVersions) ||
        !Dominates(entry.modificationVersions, entry.creationVersions))
        return;
    const auto candidate = std::lower_bound(m_previous.begin(), m_previous.end(), entry, NameBefore);
    // Names equal ignoring case sort together; the same file needs the exact name.
    for (auto it = candidate; it != m_previous.end() && !NameBefore(entry, *it); ++it) {
        if (!(it->fileName == entry.fileName))
            continue;
        const STDFileItem& previous = *it;
        const bool a = Dominates(m_earlierSourceVersions, entry.modificationVersions);
        const bool b = Dominates(m_listSourceVersions, previous.modificationVersions);
        const bool keepNew = m_newer ? !(a && !b) : (b && !a);
        m_current.push_back(keepNew ? entry : previous);
        return;
    }
    if (StrictlyDominates(m_earlierSourceVersions, entry.modificationVersions))
        return;
    m_current.push_back(entry);
}

void FileListMerger::ReceiveEnd()
{
    SortByName(m_current.begin(), m_current.end());
    const size_t sorted = m_current.size();
    m_current.reserve(sorted + m_previous.size());
    for (const STDFileItem& previous : m_previous) {
        const auto first = std::lower_bound(m_current.begin(), m_current.begin() + sorted, previous, NameBefore);
        bool dealtWith = false;
        for (auto it = first; it != m_current.begin() + sorted && !NameBefore(previous, *it); ++it)
            if (it->fileName == previous.fileName) {
                dealtWith = true;
                break;
            }
        if (dealtWith)
            continue;
        if (!StrictlyDominates(m_listSourceVersions, previous.modificationVersions))
            m_current.push_back(previous);
    }
    SortByName(m_current.begin() + sorted, m_current.end());
    std::inplace_merge(m_current.begin(), m_current.begin() + sorted, m_current.end(), NameBefore);
}

void FileListMerger::PutMergedFileList(FileListReceiver& receiver) const
{
    receiver.Start(m_headers);
    for (const STDFileItem& item : m_current)
        receiver.ReceiveFileListEntry(item);
    receiver.ReceiveEnd();
}
