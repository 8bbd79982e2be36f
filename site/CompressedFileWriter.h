#pragma once
// CompressedFileWriter: a DataReceiver that writes what it receives in the compressed-file form: the
// signature "##SC001" and a NUL, the CRC-32/BZIP2 of the content as four big-endian bytes, then one zlib
// stream at the default level. The checksum is patched in at byte 8 only when the output is a file; into a
// plain receiver those four bytes stay zero.
//
// Content of up to one piece (ParallelDeflater::pieceSize) is deflated as one plain zlib stream, byte for
// byte as zlib's own deflate makes it. Longer content (a whole site packed into one archive) is deflated
// piece by piece on several threads (ParallelDeflater): the same level and the same stream format, a few
// bytes longer at each piece's end, in a fraction of the time.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/DataReceiver.h"
#include "crypto/ChecksumReceiver.h"
#include "formats/CompressedFileSignature.h"
#include "platform/FileWriting.h"
#include "platform/ZlibFilter.h"
#include "site/CompressedFileErrors.h"
#include "site/ParallelDeflater.h"

class CompressedFileWriter : public DataReceiver {
public:
    // Compressed bytes of short content are handed on in pieces of up to this size (a file sink writes each
    // piece with a call); those of long content a deflated piece at a time.
    static constexpr unsigned blockSize = 65536;

    CompressedFileWriter() = default;
    ~CompressedFileWriter();
    CompressedFileWriter(const CompressedFileWriter&) = delete;
    CompressedFileWriter& operator=(const CompressedFileWriter&) = delete;

    DataReceiver& operator()(DataReceiver& output);
    // Writes into the open file from the offset (always 0 in practice: the checksum goes to byte 8 of the
    // file); the sink forces the file to disk at the end.
    DataReceiver& operator()(UnixPlatform::FileWritingPath& path, uint64_t offset);

    using DataReceiver::Receive;
    void Start() override;
    void Receive(ConstData data) override;
    void ReceiveEnd() override;

    // The CRC of what was received so far (complemented register).
    uint32_t Checksum() const { return m_checksum.Checksum(); }

    // The workers for long content (0: ParallelDeflater::DefaultThreads); set before Start.
    void SetThreads(unsigned threads) { m_threads = threads; }

private:
    void Deflate(ConstData data);

    DataReceiver* m_output = nullptr;
    UnixPlatform::FileWritingPath* m_path = nullptr;
    FileDataSink m_sink;
    std::optional<ZlibFilter> m_compressor;  // fresh for every stream
    ChecksumReceiver m_checksum;
    std::vector<unsigned char> m_block;
    std::vector<unsigned char> m_pending;         // content not yet deflated: at most one piece
    std::unique_ptr<ParallelDeflater> m_pieces;   // from the second piece on
    unsigned m_threads = 0;
};
