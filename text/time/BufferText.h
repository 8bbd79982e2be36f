#pragma once
// Appending the text forms of times to a Buffer: every byte must fit, or DataOverflow is thrown.

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "text/EncodingCast.h"
#include "text/UStringRef.h"

inline void PutText(Buffer& buffer, ConstData text)
{
    for (unsigned char byte : text)
        buffer.Put(byte);
}

inline void PutText(Buffer& buffer, const UStringRef<UTF8>& text)
{
    PutText(buffer, ConstData(text.begin(), text.end()));
}
