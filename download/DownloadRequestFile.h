#pragma once

// The download request file of an action: a marker line ("+", or "-" from older writers), the action ID,
// then per download a URL line, an optional "size:<n|null>" line and a "<alg>:<hex>" or "sha1:null" line.
// The hex is decoded as it stands, whatever its length (a lone last digit dropped, at most 64 bytes kept), and
// is not checked against the algorithm's digest size; only a digest of no bytes is a format error.
// The first download is index 1. The writer ends lines with CR LF; the reader takes CR, LF or both and drops
// empty lines at the end. The file comes from the parent: a line longer than cMaxDownloadLineBytes, or more
// lines than a list of cMaxDownloadBodyObjects downloads needs, is refused like any other format error.

#include <string>
#include <vector>

#include "core/DebuggableException.h"
#include "core/LineReceiver.h"
#include "download/DownloadRequestTarget.h"
#include "platform/FileLocation.h"
#include "text/AutoUString.h"

// Every format error of the file, and a target the writer cannot write.
class InvalidDownloadRequestFile : public DebuggableException {};

struct DownloadRequestInfo {
    bool marker = true;
    ActionID actionID = 0;
    std::vector<DownloadRequestTarget> targets;
};

// Collects the lines of a file and parses them at the end of the input into the bound result.
class DownloadRequestFileMaker : public LineReceiver {
public:
    LineReceiver& operator()(DownloadRequestInfo& result);

    void Start(uint64_t position) override;
    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override;
    void ReceiveEnd(uint64_t position) override;

    // Line i, counting from 0; InvalidDownloadRequestFile when there is none.
    const std::string& GetLine(unsigned i) const;

private:
    void EndLine();
    void OutputDownloads();

    std::vector<std::string> m_lines;
    std::string m_current;
    DownloadRequestInfo* m_result = nullptr;
};

// The whole file; throws InvalidDownloadRequestFile unless target n (from 1) is the indexed download of
// index n, or when a URL holds a line break.
AutoUString<UTF8> WriteDownloadRequestFile(ActionID action, const std::vector<DownloadRequestTarget>& targets);

DownloadRequestInfo ReadDownloadRequestFile(const FileLocation& location);
