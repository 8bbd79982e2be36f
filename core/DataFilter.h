#pragma once

// DataFilter: a byte-stream transformer. The virtual operator() consumes from `in` and produces into `out`
// as far as room allows, reporting progress by advancing both; a filter that keeps state between calls says
// so through Flushed() and writes it out in Flush(). The base copies bytes unchanged.

#include "core/Buffer.h"
#include "core/ConstData.h"

class DataFilter {
public:
    virtual ~DataFilter() = default;
    virtual void operator()(ConstBuffer& in, Buffer& out);
    virtual bool Flushed() const;
    virtual void Flush(Buffer& out);

    // Convenience forms: what was consumed and produced is not reported back.
    void operator()(ConstData in, Data out);
    void operator()(ConstBuffer& in, Data out);
    void operator()(ConstData in, Buffer& out);

    // A process-wide filter with the base behaviour: bytes pass unchanged.
    static DataFilter copy_;
};
