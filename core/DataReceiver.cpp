/*
 * Reduces chained and rope input to the single-range Receive that each concrete receiver supplies.
 */
#include "core/DataReceiver.h"

DataReceiver& DataReceiver::operator<<(ConstData data) {
    Receive(data);
    return *this;
}

void DataReceiver::Receive(ConstDataRopeReference rope) {
    for (const ConstData* p = rope.first; p < rope.end; ++p) Receive(*p);
}

DataReceiver& DataReceiver::Ignore() {
    static IgnoreDataReceiver ignore;
    return ignore;
}
