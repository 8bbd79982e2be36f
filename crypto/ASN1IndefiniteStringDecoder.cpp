#include "crypto/ASN1IndefiniteStringDecoder.h"

#include "core/ReadASN1.h"
#include "crypto/ASN1Decode.h"
#include "formats/FormatError.h"

#include <algorithm>

namespace {

unsigned char ReadByte(DataReader& source)
{
    unsigned char byte = 0;
    source >> Data(&byte, 1);
    return byte;
}

} // namespace

DataReader& ASN1IndefiniteStringDecoder::operator()(DataReader& source)
{
    InstallASN1DecodeFailureThrower();
    m_source = &source;
    m_left = 0;
    if (ReadByte(source) != 0xA0 || ReadByte(source) != 0x80)
        throw FormatError();
    ReadChunkHeader();
    return *this;
}

void ASN1IndefiniteStringDecoder::ReadChunkHeader()
{
    // An empty chunk (04 00) is legal and carries nothing: read on, so that a count of 0 always means the
    // end-of-contents was read.
    for (;;) {
        const unsigned char tag = ReadByte(*m_source);
        if (tag == 0x04) {
            m_left = ReadASN1Length(*m_source);
            if (m_left != 0)
                return;
            continue;
        }
        if (tag == 0x00 && ReadByte(*m_source) == 0x00) {
            m_left = 0;
            return;
        }
        throw FormatError();
    }
}

DataReader& ASN1IndefiniteStringDecoder::operator>>(Buffer& out)
{
    const uint32_t count = std::min<uint32_t>(m_left, out.FreeSpace());
    if (count == 0)
        return *this;
    *m_source >> Data(out.position, count);
    out.Advance(count);
    m_left -= count;
    if (m_left == 0)
        ReadChunkHeader();
    return *this;
}
