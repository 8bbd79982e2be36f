#pragma once
// Classifies posted content by its first bytes and sends each report to a writer's queue: plain reports
// to collection, compressed archives and content this relay cannot decrypt to forwarding. Archives are
// split into sections and each is classified again; encrypted content is decrypted when a key opens it.

#include <vector>

#include "core/DataReader.h"
#include "core/DebuggableException.h"
#include "crypto/EncryptionCredentials.h"
#include "results/PostResultsWriter.h"

// Archives nested deeper than PostResultsProcessor::maximumDepth.
class ResultNestingTooDeep : public DebuggableException {};

class PostResultsProcessor {
public:
    static constexpr unsigned maximumDepth = 16;

    PostResultsProcessor(PostResultsFileLocations& locations, const std::vector<EncryptionCredentials>& credentials)
        : m_locations(locations), m_credentials(credentials) {}

    // Reads the reader to its end. NoMoreData for content shorter than 8 bytes.
    void Process(PostResultsWriter& writer, DataReader& reader);

    void ProcessEncryptedReport(PostResultsWriter& writer, DataReader& reader);
    void ProcessCompressedArchive(PostResultsWriter& writer, DataReader& reader);
    void ProcessPlainArchive(PostResultsWriter& writer, DataReader& reader);
    void ProcessPlainReport(PostResultsWriter& writer, DataReader& reader);
    void WriteCollectionFile(PostResultsWriter& writer, DataReader& reader);
    void WriteForwardingFile(PostResultsWriter& writer, DataReader& reader);

private:
    PostResultsFileLocations& m_locations;
    const std::vector<EncryptionCredentials>& m_credentials;
    unsigned m_depth = 0;
};
