// A multipart/form-data body as the server's plug-ins read it (ReadParameters): the payload's first line is the
// boundary, the rest the body, read once whole and once through a reader that hands it out in the input's cuts,
// with the same parameters or the same error, refused for its size only past the limit. Every value the form gives is bytes of the body as sent, never
// empty, and holds no delimiter line of the boundary (a part ends at the first one).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

#include "core/DebuggableException.h"
#include "fuzz/FuzzCuts.h"
#include "fuzz/FuzzRecorders.h"
#include "http/server/cgi/CGIParameterMgr.h"
#include "http/server/HTTPText.h"

namespace {

constexpr uint64_t cLimit = 1 << 16;

struct Outcome {
    std::string log;
    bool tooLarge = false;
};

Outcome Read(fuzz::CutInput body, const std::string& contentType, const std::string& text, const std::string& boundary)
{
    Outcome outcome;
    try {
        fuzz::CutReader reader(body);
        const CGIParameterMgr parameters = ReadParameters(reader, HTTPText::Ref(contentType), cLimit);
        // A boundary the content type carries as it is: the delimiter lines are "--" and the boundary.
        const bool plain = !boundary.empty() && boundary.find_first_of(" \t\r\n\";") == std::string::npos;
        for (const auto& entry : parameters.Parameters()) {
            outcome.log += HTTPText::Std(entry.first.Ref()) + " (" +
                           HTTPText::Std(entry.second.GetContentType()) + "):";
            for (const CopiedUString<UTF8>& value : entry.second.Values()) {
                const std::string bytes = HTTPText::Std(value.Ref());
                if (bytes.empty()) std::abort();
                if (entry.first.Ref() != U8("wr__filename")) {
                    if (text.find(bytes) == std::string::npos) std::abort();
                    if (plain && bytes.find("\n--" + boundary) != std::string::npos) std::abort();
                }
                outcome.log += " [" + bytes + "]";
            }
            outcome.log += "\n";
        }
    } catch (const DebuggableException& e) {
        outcome.log = std::string("error ") + typeid(e).name();
        outcome.tooLarge = typeid(e) == typeid(HTTPBodySizeLimitReached);
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CutInput cut = fuzz::Cut(data, size);
    const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(cut.payload, '\n', cut.size));
    const uint8_t* boundaryEnd = newline != nullptr ? newline : cut.payload + cut.size;
    const std::string boundary(reinterpret_cast<const char*>(cut.payload), boundaryEnd - cut.payload);
    fuzz::CutInput body = cut;
    body.payload = newline != nullptr ? newline + 1 : boundaryEnd;
    body.size = cut.size - (body.payload - cut.payload);
    const std::string text(reinterpret_cast<const char*>(body.payload), body.size);
    const std::string contentType = "multipart/form-data; boundary=" + boundary;

    fuzz::CutInput whole = body;
    whole.longest = 0;
    const Outcome first = Read(whole, contentType, text, boundary);
    fuzz::SameOutcome(first.log, Read(body, contentType, text, boundary).log);
    // A body is refused for its size exactly when it is past the limit.
    if (first.tooLarge != (text.size() > cLimit)) std::abort();
    return 0;
}
