#include "core/PushBackDataReader.h"

#include <cstring>

void PushBackDataReader::PushBack(ConstData data) {
    if (data.Length() > m_held.FreeSpace()) throw PushBackBufferOverflow();
    m_held << data;
}

void PushBackDataReader::Reset() {
    m_reader.Reset();
    m_held.Clear();
}

bool PushBackDataReader::Unfinished() const { return Held() != 0 || m_reader.Unfinished(); }

void PushBackDataReader::Take(unsigned char* destination, unsigned n) {
    std::memcpy(destination, m_held.start, n);
    m_held.ShiftOut(n);
}

DataReader& PushBackDataReader::operator>>(Buffer& out) {
    const unsigned held = Held();
    if (held == 0) {
        m_reader >> out;
    } else if (held < out.FreeSpace()) {
        Take(out.position, held);
        out.Advance(held);
        m_reader >> out;
    } else {
        const unsigned n = out.FreeSpace();
        Take(out.position, n);
        out.Advance(n);
    }
    return *this;
}

DataReader& PushBackDataReader::operator>>(Data out) {
    const unsigned held = Held();
    if (held == 0) {
        m_reader >> out;
    } else if (held < out.Length()) {
        Take(out.begin(), held);
        m_reader >> Data(out.begin() + held, out.end());
    } else {
        Take(out.begin(), out.Length());
    }
    return *this;
}
