#include "core/Base64Decoder.h"

#include "core/StartReceiveAndEnd.h"
#include "core/VectorAppender.h"

#define NO -1
const signed char Base64Decoder::characterValues[256] = {
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // 0x00
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // 0x10
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, 62, NO, NO, NO, 63,  // 0x20: + /
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, NO, NO, NO, NO, NO, NO,  // 0x30: 0-9
    NO, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  // 0x40: A-O
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, NO, NO, NO, NO, NO,  // 0x50: P-Z
    NO, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,  // 0x60: a-o
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, NO, NO, NO, NO, NO,  // 0x70: p-z
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,  // 0x80
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,
    NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO, NO,
};
#undef NO

bool Base64Decoder::TableIsCorrect() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    signed char expected[256];
    for (int i = 0; i < 256; ++i) expected[i] = -1;
    for (int v = 0; v < 64; ++v) expected[static_cast<unsigned char>(alphabet[v])] = static_cast<signed char>(v);
    for (int i = 0; i < 256; ++i)
        if (characterValues[i] != expected[i]) return false;
    return true;
}

void Base64Decoder::operator()(ConstBuffer& in, Buffer& out) {
    while (!in.AtEnd()) {
        const signed char value = characterValues[in.Get()];
        if (value < 0) continue;
        m_count = static_cast<unsigned char>(m_count + 6);
        m_bits = (m_bits << 6) | static_cast<uint32_t>(value);
        if (m_count >= 8) {
            m_count = static_cast<unsigned char>(m_count - 8);
            out.Put(static_cast<unsigned char>(m_bits >> m_count));
            if (out.Full()) return;
        }
    }
}

std::vector<unsigned char> Base64Decode(ConstData text) {
    std::vector<unsigned char> bytes;
    Base64Decoder decoder;
    VectorAppender appender;
    StartReceiveAndEnd(appender(bytes), text, decoder);
    return bytes;
}
