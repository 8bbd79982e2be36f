#include "formats/URLTextCoding.h"

bool IsUSAsciiData(ConstData data)
{
    for (unsigned char b : data)
        if (b >= 0x80)
            return false;
    return true;
}
