/*
 * Reads a list file by pushing its bytes through a chain of receivers and, for ReadSTDFileList,
 * gathers the result in an STDFileList. An STDFileListMaker must be bound to its list by
 * operator() before the reading, since Start and the entries write through that pointer. Start
 * empties the list and copies the headers, and the entries are added after that. As the receiver
 * hears nothing until the whole file is read, a failure while reading leaves the list's old
 * content in place.
 */
#include "site/ReadFileList.h"

#include <memory>

#include "core/LineMaker.h"
#include "formats/CompressionRemover.h"
#include "formats/MessageMaker.h"
#include "site/FileListReading.h"

namespace {

// The pipeline of one reading: bytes, inflater, lines, message, list maker.
struct Pipeline {
    MultipartFileListMaker lists;
    MessageMaker message;
    LineMaker lines;
    CompressionRemover decompressor;

    void Read(const FileLocation& location, MessageReceiver& top, CpuBudget* budget)
    {
        // Bound from the far end back, so each stage has its receiver before ReadFile sends the
        // first byte.
        message(top);
        lines(message);
        decompressor(lines);
        ReadFile(location, decompressor, 0, budget);
    }
};

}  // namespace

void ReadFileList(const FileLocation& location, FileListReceiver& receiver, const SignatureAcceptancePolicy& policy,
                  CpuBudget* budget)
{
    // A new pipeline for each reading, so no state of an earlier file carries over.
    auto pipeline = std::make_unique<Pipeline>();
    pipeline->Read(location, pipeline->lists(policy, receiver), budget);
}

void ReadFileList(const FileLocation& location, FileListReceiver& receiver)
{
    auto pipeline = std::make_unique<Pipeline>();
    pipeline->Read(location, pipeline->lists(receiver), nullptr);
}

FileListReceiver& STDFileListMaker::operator()(uint32_t localVersion, STDFileList& list)
{
    m_list = &list;
    // Forgets the copy target of an earlier binding, which Start would otherwise write to again;
    // the form with a copy therefore sets m_copy after calling this one.
    m_copy = nullptr;
    m_localVersion = localVersion;
    return *this;
}

FileListReceiver& STDFileListMaker::operator()(uint32_t localVersion, STDFileList& list, FileListHeaderSet& copy)
{
    (*this)(localVersion, list);
    m_copy = &copy;
    return *this;
}

void STDFileListMaker::Start(const FileListHeaderSet& headers)
{
    if (m_copy)
        *m_copy = headers;
    STDFileList& list = *m_list;
    // Has to come before the fields are set and the entries arrive, so that nothing of an earlier
    // reading is mixed in.
    list.Reset();
    list.SetFullSiteURL(headers.FullSiteURL());
    list.fullSiteSize = headers.fullSiteSize;
    list.relevance = headers.relevance;
    list.version = headers.version;
    list.sourceVersions = headers.sourceVersions;
    list.SetDiffURL(headers.SiteDifferenceURL(m_localVersion));
    list.uniqueId = headers.uniqueId;
    // Without the flag, both epoch fields stay as Reset left them.
    if (headers.UseActionSiteEpochFlag()) {
        list.actionSiteEpoch = headers.ActionSiteEpoch();
        list.hasActionSiteEpoch = true;
    }
    list.displayName = headers.displayName;
}

void ReadSTDFileList(const FileLocation& location, uint32_t siteVersion, STDFileList& list,
                     const SignatureAcceptancePolicy& policy, FileListHeaderSet& headers)
{
    STDFileListMaker maker;
    ReadFileList(location, maker(siteVersion, list, headers), policy, nullptr);
}

void ReadSTDFileList(const FileLocation& location, uint32_t siteVersion, STDFileList& list,
                     const SignatureAcceptancePolicy& policy, CpuBudget* budget)
{
    STDFileListMaker maker;
    ReadFileList(location, maker(siteVersion, list), policy, budget);
}

void ReadSTDFileList(const FileLocation& location, uint32_t siteVersion, STDFileList& list)
{
    STDFileListMaker maker;
    ReadFileList(location, maker(siteVersion, list));
}

void ReadSTDFileList(const FileLocation& location, uint32_t siteVersion, STDFileList& list, FileListHeaderSet& headers)
{
    STDFileListMaker maker;
    ReadFileList(location, maker(siteVersion, list, headers));
}
