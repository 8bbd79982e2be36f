#pragma once
// Result archives: any number of files framed as sections ("PRFILE:", the content length as 8 big-endian
// bytes, the content), back to back, with nothing before, between or after them. This is the chief header
// of the results directory:
//
//   results/ResultArchiveReceiver.h        the file-by-file interface an archive is produced through
//   results/ResultArchiveSectionReader.h   reading one section back
//   results/ResultFileSignatures.h         "##SN001" and "##SE001"
//   results/UncompressedFileWriter.h       "##SN001": the archive with its CRC-32
//   results/EncryptedFileWriter.h          "##SE001": the archive as PKCS#7 enveloped data, and its reader
//   results/PKCS7Encryptor.h               the streaming envelope beneath it
//   results/BufferDirCounter.h             counted buffer directories
//   results/PostResultsFileCounter.h       numbered file names in a buffer directory
//   results/FileAppendingDataSink.h        appending a stream to a file, cut back when incomplete
//   results/ReportEncryptionCredentials.h  the relay's decryption keys and the report-encryption certificate
//   results/PostResultsConfiguration.h     the posted-results directories and settings

#include "core/DataAppender.h"
#include "platform/FileErrors.h"
#include "platform/FileLocation.h"
#include "results/ResultArchiveReceiver.h"
#include "text/UStringRef.h"

// The file's length changed while it was being archived: the section written for it is not its content.
class ArchivedFileChanged : public FileIOError {
public:
    using FileIOError::FileIOError;
};

class ResultArchiveWriter : public ResultArchiveReceiver {
public:
    ResultArchiveReceiver& operator()(DataReceiver& out)
    {
        m_out = &out;
        return *this;
    }

    void Start() override;
    // Writes the separator and the length, and returns the receiver of the content, which passes only
    // bytes on. The caller must send exactly `size` bytes: nothing here counts them.
    DataReceiver& StartFile(uint64_t size) override;
    void ReceiveEnd() override;

private:
    DataReceiver* m_out = nullptr;
    DataAppender m_content;
};

// One section holding the file, with the length it has when it is examined. A file that cannot be examined
// throws FileItemError (code 0) before anything is written. The copy reads exactly that many bytes: a file
// that became shorter throws the file layer's end-of-file error, one whose length differs afterwards
// ArchivedFileChanged; in both cases the output holds a damaged section and must be discarded.
void ArchiveResultFile(ResultArchiveReceiver& archive, const FileLocation& file);

// One section holding the text's bytes.
void ArchiveResultString(ResultArchiveReceiver& archive, const UStringRef<UTF8>& text);
