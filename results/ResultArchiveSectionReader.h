#pragma once
// Reads one section of a result archive: the constructor takes the separator and the length from the
// input (NoMoreData when it ends first, FormatError for another separator); the reader then yields at most
// that many bytes. Destroying it skips what was not read, so the input stands at the next section.
//
//   while (in.Unfinished()) { ResultArchiveSectionReader section(in); use(section); }

#include "core/SectionReader.h"

class ResultArchiveSectionReader : public SectionReader {
public:
    explicit ResultArchiveSectionReader(DataReader& in);
    // Reads and drops the rest of the section in 4096-byte pieces; failures are swallowed.
    ~ResultArchiveSectionReader() override;
    ResultArchiveSectionReader(const ResultArchiveSectionReader&) = delete;
    ResultArchiveSectionReader& operator=(const ResultArchiveSectionReader&) = delete;
};
