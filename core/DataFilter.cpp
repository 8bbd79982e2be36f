/*
 * Copies bytes unchanged by default, and wraps plain ranges in local cursors so that the
 * convenience forms end in the virtual operator.
 */
#include "core/DataFilter.h"

DataFilter DataFilter::copy_;

void DataFilter::operator()(ConstBuffer& in, Buffer& out) { out << in; }

// The base holds nothing back between calls, so Flush has nothing to write.
bool DataFilter::Flushed() const { return true; }

void DataFilter::Flush(Buffer&) {}

void DataFilter::operator()(ConstData in, Data out) {
    if (in.Length() == 0 || out.Length() == 0) return;
    ConstBuffer cursor(in);
    Buffer buffer(out);
    (*this)(cursor, buffer);
}

void DataFilter::operator()(ConstBuffer& in, Data out) {
    if (out.Length() == 0) return;
    Buffer buffer(out);
    (*this)(in, buffer);
}

void DataFilter::operator()(ConstData in, Buffer& out) {
    if (in.Length() == 0) return;
    ConstBuffer cursor(in);
    (*this)(cursor, out);
}
