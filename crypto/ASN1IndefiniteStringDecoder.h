#pragma once
// Reads a constructed OCTET STRING of indefinite length ([0] IMPLICIT, A0 80, as streaming PKCS#7 writes
// encrypted content) back as the concatenation of its chunks (04, DER length, bytes), up to its
// end-of-contents (00 00). It holds nothing but the count left in the current chunk: every byte is read
// from the source as the caller asks for it, never across a chunk boundary in one call. The octets after
// the end-of-contents stay unread in the source.
//
// It belongs to the posted-results subsystem's streaming envelope; it lives here so that the PKCS#7
// decryptor of this layer can read through it.

#include "core/DataReader.h"

#include <cstdint>

class ASN1IndefiniteStringDecoder : public DataReader {
public:
    using DataReader::operator>>;

    // Reads A0 80 and the first chunk header (FormatError for anything else) and returns the decoder.
    DataReader& operator()(DataReader& source);

    void Reset() override {}
    // The end-of-contents was read (empty chunks before it are skipped).
    bool Finished() const override { return m_left == 0; }
    // Reads min(bytes left in the chunk, free room) bytes exactly from the source (NoMoreData when it ends
    // first), then the next chunk header once the chunk is used up.
    DataReader& operator>>(Buffer& out) override;

private:
    // 04 and a DER length (ASN1Decode_Failed for an indefinite or over-long one), or 00 00; else FormatError.
    void ReadChunkHeader();

    uint32_t m_left = 0;
    DataReader* m_source = nullptr;
};
