#include "core/SectionReader.h"

void SectionReader::Reset() {
    m_reader->Reset();
    m_remaining = m_length;
}

bool SectionReader::Finished() const { return m_remaining == 0 || m_reader->Finished(); }

DataReader& SectionReader::operator>>(Buffer& out) {
    unsigned window = out.FreeSpace();
    if (m_remaining < 0xFFFFFFFFu && m_remaining < window) window = static_cast<unsigned>(m_remaining);
    Buffer part(out.position, out.position + window);
    *m_reader >> part;
    const unsigned read = static_cast<unsigned>(part.position - out.position);
    m_remaining -= read;
    out.Advance(read);
    return *this;
}
