// A multipart body cut at its delimiters: the payload's first line is the boundary, the rest the body, read
// through lines into the splitter whole and in the input's cuts; the parts must come out the same.

#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>

#include "core/DebuggableException.h"
#include "core/LineMaker.h"
#include "formats/MultipartSplitter.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"

namespace {

std::string Read(fuzz::CutInput input)
{
    const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(input.payload, '\n', input.size));
    const uint8_t* boundaryEnd = newline != nullptr ? newline : input.payload + input.size;
    const UStringRef<UTF8> boundary(input.payload, boundaryEnd);
    fuzz::CutInput body = input;
    body.payload = newline != nullptr ? newline + 1 : boundaryEnd;
    body.size = input.size - (body.payload - input.payload);

    fuzz::LineLog parts;
    try {
        MultipartSplitter splitter(parts, boundary);
        LineMaker lines(splitter);
        lines.Start();
        fuzz::ForEachPiece(body, [&](const uint8_t* p, size_t n) { lines.Receive(ConstData(p, p + n)); });
        lines.ReceiveEnd();
    } catch (const DebuggableException& e) {
        return std::string("error ") + typeid(e).name();
    }
    return parts.log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CutInput cut = fuzz::Cut(data, size);
    fuzz::CutInput whole = cut;
    whole.longest = 0;
    fuzz::SameOutcome(Read(whole), Read(cut));
    return 0;
}
