#pragma once

// SectionReader: yields at most a given number of bytes of an underlying reader, so a parser can read one
// section of a longer stream as a whole stream. Reading past the section's end throws NoMoreData.

#include <cstdint>

#include "core/DataReader.h"

class SectionReader : public DataReader {
public:
    SectionReader() = default;
    SectionReader(DataReader& reader, uint64_t length) { (*this)(reader, length); }

    DataReader& operator()(DataReader& reader, uint64_t length) {
        m_reader = &reader;
        m_length = m_remaining = length;
        return *this;
    }

    uint64_t Remaining() const { return m_remaining; }

    using DataReader::operator>>;
    // Resets the underlying reader and starts the section again.
    void Reset() override;
    bool Finished() const override;
    DataReader& operator>>(Buffer& out) override;

private:
    uint64_t m_length = 0;
    uint64_t m_remaining = 0;
    DataReader* m_reader = nullptr;
};
