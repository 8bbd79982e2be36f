#include "core/ConstCString.h"

int32_t Compare(ConstCString a, ConstCString b) {
    if (a.text == b.text) return 0;
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a.text ? a.text : "");
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b.text ? b.text : "");
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    return static_cast<int32_t>(*x) - static_cast<int32_t>(*y);
}

int32_t Compare(ConstCString a, ConstData b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a.text ? a.text : "");
    const unsigned nb = b.Length();
    for (unsigned i = 0;; ++i) {
        const unsigned char y = i < nb ? b[i] : 0;
        if (*x == 0) return i < nb ? -1 : 0;
        if (*x != y) return static_cast<int32_t>(*x) - static_cast<int32_t>(y);
        ++x;
    }
}
