/*
 * Peels a posted results document layer by layer until plain contents are left, and collects those
 * in order. Read picks the layer by the first seven bytes, strips, inflates, opens or splits it,
 * and calls itself on what was inside; bytes with no known signature are a report. Damaged input
 * throws, and ReadResultDocument turns the exception into the error text, so its caller still gets
 * what was read up to then.
 */
#include "ResultDocuments.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace e2e {
namespace {

// CRC-32/BZIP2: polynomial 04C11DB7, not reflected, register and result complemented.
uint32_t Crc(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= uint32_t(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return ~crc;
}

// The index is not checked, so the caller makes sure that four bytes exist at the offset.
uint32_t BigEndian32(const std::string& bytes, std::size_t at)
{
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

std::string Inflate(const std::string& bytes)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw std::runtime_error("inflateInit");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
        // Cut-off input ends with Z_BUF_ERROR, so the status test below throws instead of passing
        // on half a text.
        if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("the compressed content does not inflate");
    return out;
}

void Read(const std::string& bytes, ResultDocument& document, int depth, const SealedOpener& opener)
{
    if (depth > 16) throw std::runtime_error("nested too deeply");
    const std::string head = bytes.substr(0, 7);
    if (head == "##SN001" || head == "##SC001") {
        if (bytes.size() < 12) throw std::runtime_error(head + " shorter than its header");
        std::string content = bytes.substr(12);
        if (head == "##SC001") {
            ++document.compressedSections;
            content = Inflate(content);
        }
        // The check value lies in bytes 8 to 11 and covers the content after inflating. A mismatch
        // clears the flag, but the reports are still collected.
        const uint32_t check = BigEndian32(bytes, 8);
        if (check != 0 && check != Crc(content)) document.checksumOK = false;
        Read(content, document, depth + 1, opener);
    } else if (head == "##SE001") {
        ++document.sealedSections;
        std::string content;
        // Without an opener, or when it fails, the section adds no report and no error; the two
        // counters show the difference.
        if (opener && opener(bytes, content)) {
            ++document.openedSections;
            Read(content, document, depth + 1, opener);
        }
    } else if (bytes.compare(0, 7, "PRFILE:") == 0) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            if (bytes.compare(at, 7, "PRFILE:") != 0 || at + 15 > bytes.size())
                throw std::runtime_error("a damaged archive section");
            uint64_t length = 0;
            for (std::size_t i = 0; i < 8; ++i) length = length << 8 | static_cast<unsigned char>(bytes[at + 7 + i]);
            // A header is 15 bytes, seven of signature and eight of length, so 5 bytes of content
            // at offset 0 put the next section at 20. Subtracting on the right keeps a huge length
            // from wrapping a sum round.
            if (length > bytes.size() - at - 15) throw std::runtime_error("an archive section past the end");
            Read(bytes.substr(at + 15, length), document, depth + 1, opener);
            at += 15 + length;
        }
    } else {
        document.reports.push_back(bytes);
    }
}

}  // namespace

ResultDocument ReadResultDocument(const std::string& bytes, const SealedOpener& opener)
{
    ResultDocument document;
    document.signature = bytes.substr(0, 7);
    try {
        Read(bytes, document, 0, opener);
    } catch (const std::exception& error) {
        document.error = error.what();
    }
    return document;
}

}  // namespace e2e
