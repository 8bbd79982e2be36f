/*
 * Walks a rope's pieces in order to measure, copy or join them; an empty rope measures zero and
 * leaves the output unchanged.
 */
#include "core/ConstDataRope.h"

unsigned TotalLength(ConstDataRopeReference rope) {
    unsigned total = 0;
    for (const ConstData* p = rope.first; p < rope.end; ++p) total += p->Length();
    return total;
}

Data operator<<(Data out, ConstDataRopeReference rope) {
    // Each copy returns the unfilled rest: pieces of 3 and 4 bytes into a range of 5 leave 2 for
    // the second.
    for (const ConstData* p = rope.first; p < rope.end; ++p) out = out << *p;
    return out;
}

Buffer& operator<<(Buffer& out, ConstDataRopeReference rope) {
    for (const ConstData* p = rope.first; p < rope.end; ++p) out << *p;
    return out;
}

std::string MakeString(ConstDataRopeReference rope) {
    std::string s;
    s.reserve(TotalLength(rope));
    for (const ConstData* p = rope.first; p < rope.end; ++p) {
        if (p->Length()) s.append(p->Chars(), p->Length());
    }
    return s;
}
