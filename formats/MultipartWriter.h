#pragma once
// MultipartWriter: writes a multipart body to a LineReceiver: a delimiter line before every part and the
// close delimiter at the end, each with a line break before and after it (so the body begins with an empty
// line). A part that holds a delimiter of the boundary makes the writer choose a new random boundary and
// throw PartContainsPartBoundary: the caller binds the writer again (operator()) and writes the whole
// body anew. The boundary in use goes into the Content-Type.

#include <cstdint>

#include "core/Buffer.h"
#include "core/ConstData.h"
#include "core/LineReceiver.h"
#include "core/Range.h"
#include "formats/MultipartBoundary.h"
#include "formats/MultipartBoundaryMaker.h"
#include "formats/MultipartBoundaryReceiver.h"
#include "formats/MultipartErrors.h"
#include "formats/MultipartReceiver.h"

// Writes delimiters as lines: a line break, "--" B (and "--" for the close delimiter), a line break.
class MultipartBoundaryWriter : public MultipartBoundaryReceiver {
public:
    MultipartBoundaryReceiver& operator()(ConstData boundary, LineReceiver& out);

    void Start(uint64_t position) override { m_out->Start(position); }
    void Receive(ConstData text) override { m_out->Receive(text); }
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override { m_out->ReceiveLineBreak(lineBreak); }
    void ReceiveBoundary(Range<uint64_t> range) override { WriteSeparator(range); }
    // Must be the last delimiter written.
    void ReceiveFinalBoundary(Range<uint64_t> range) override;
    void ReceiveEnd(uint64_t position) override { m_out->ReceiveEnd(position); }

private:
    void WriteSeparator(Range<uint64_t> range);

    LineReceiver* m_out = &LineReceiver::Ignore();
    BufferOfSize<80> m_delimiter;
};

// Passes a part's text and line breaks on; refuses text with a line break in it and any delimiter of the
// boundary, after choosing a new boundary.
class MultipartPartValidator : public MultipartBoundaryReceiver {
public:
    MultipartBoundaryReceiver& operator()(MultipartBoundaryReceiver& out, MultipartBoundary* renew)
    {
        m_out = &out;
        m_renew = renew;
        return *this;
    }

    void Receive(ConstData text) override;
    void ReceiveLineBreak(Range<uint64_t> lineBreak) override { m_out->ReceiveLineBreak(lineBreak); }
    void ReceiveBoundary(Range<uint64_t>) override { Refuse(); }
    void ReceiveFinalBoundary(Range<uint64_t>) override { Refuse(); }

private:
    [[noreturn]] void Refuse();

    MultipartBoundaryReceiver* m_out = nullptr;
    MultipartBoundary* m_renew = nullptr;
};

class MultipartWriter : public MultipartReceiver {
public:
    MultipartWriter();  // chooses a random boundary

    // Binds the output and takes the current boundary; call again after SetBoundary and after the writer
    // chose a new boundary.
    MultipartReceiver& operator()(LineReceiver& out);
    // The boundary becomes exactly the text; BadMultipartBoundary when it is not a valid boundary.
    void SetBoundary(ConstData boundary) { m_boundary.Set(boundary); }
    ConstData Boundary() const { return m_boundary.Boundary(); }

    void Start(uint64_t position) override { m_output->Start(position); }
    LineReceiver& StartPart(uint64_t position) override;
    void EndPart(uint64_t) override {}
    void ReceiveEnd(uint64_t position) override;

private:
    MultipartBoundaryReceiver* m_output;
    MultipartBoundary m_boundary;
    MultipartBoundaryMaker m_partLines;
    MultipartPartValidator m_validator;
    MultipartBoundaryWriter m_writer;
};
