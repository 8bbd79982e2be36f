/*
 * Compares the start of the data with a fixed table of marks and returns a view of the rest, which
 * points into the caller's memory and so must not outlive it.
 */
#include "text/BomEater.h"

namespace {

struct Mark {
    ConstData bytes;
    ConstData name;
};

const Mark& MarkAt(unsigned i)
{
    // The loop bound 5 in BomEater must match the number of rows, as the index is not checked.
    static const Mark marks[] = {
        {ConstData("\xEF\xBB\xBF"), ConstData("UTF-8")},
        {ConstData("\xFF\xFE\x00\x00", 4), ConstData("UTF-32LE")},
        {ConstData("\x00\x00\xFE\xFF", 4), ConstData("UTF-32BE")},
        {ConstData("\xFF\xFE"), ConstData("UTF-16LE")},
        {ConstData("\xFE\xFF"), ConstData("UTF-16BE")},
    };
    return marks[i];
}

}  // namespace

UStringRef<IANANamedTextEncoding> BomEater(ConstData data, const IANANamedTextEncoding& fallback)
{
    for (unsigned i = 0; i < 5; ++i) {
        const Mark& mark = MarkAt(i);
        if (data.StartsWith(mark.bytes))
            return UStringRef<IANANamedTextEncoding>(data.begin() + mark.bytes.Length(), data.end(),
                                                     IANANamedTextEncoding(mark.name));
    }
    return UStringRef<IANANamedTextEncoding>(data.begin(), data.end(), fallback);
}
