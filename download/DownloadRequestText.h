#pragma once

// The text of the DownloadRequest exchange. A target line is the fields
//   aid=<n|null>,index=<n|null>,sha1=<hex|null>,size=<n|null>,url=<percent-encoded|null>[,<alg>=<hex>]...
// and a response line aid=..,index=..,<alg|hash>=<hex|null>,status=<word>. A body is the version line "0",
// then one line per object; writers end every line with LF, readers take CR, LF or CR LF and skip empty lines.
// A response names a hash or an action; an action with no index and no hash answers its URL request.
//
// The positional keys are not compared when reading. A digest that is not "null" must decode to at least one
// byte ("sha1=" is a bad line). Every failure of a target line is
// NotADownloadRequestTarget (no message) and of a response line NotADownloadResponse (the line's text).
// Bodies come from children and parents: a line longer than cMaxDownloadLineBytes, or more objects than
// cMaxDownloadBodyObjects, fails the body with the same exception, before anything is allocated for it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/DataReader.h"
#include "core/DataReceiver.h"
#include "core/DebuggableException.h"
#include "download/DownloadRequestTarget.h"
#include "download/DownloadResponse.h"
#include "download/PostedTargets.h"
#include "text/AutoUString.h"
#include "text/ExceptionPL.h"
#include "text/UStringRef.h"

constexpr uint32_t cMaxDownloadLineBytes = 64 * 1024;
constexpr uint32_t cMaxDownloadBodyObjects = 100000;

// No "=" after the scan position.
class NextKeyOrValueException : public DebuggableException {};

// "The hash algorithms specified for a DownloadRequestTarget must be unique." Never leaves the target reader.
class DownloadRequestTargetHashAlgorithmsNotUnique : public ExceptionPL {
public:
    DownloadRequestTargetHashAlgorithmsNotUnique();
};

// Carries the rejected line; a line over the length bound, only its start.
class NotADownloadResponse : public ExceptionPL {
public:
    explicit NotADownloadResponse(const UStringRef<UTF8>& line);
};

namespace DownloadMirrorUtils {

// The text after the first "=" at or after begin, up to the next "," or end.
UStringRef<UTF8> NextValue(const unsigned char* begin, const unsigned char* end);
// The text from the byte after begin (the "," that ended the last value) up to the first "=".
UStringRef<UTF8> NextKey(const unsigned char* begin, const unsigned char* end);

}  // namespace DownloadMirrorUtils

AutoUString<UTF8> DownloadRequestTargetToText(const DownloadRequestTarget& target);
DownloadRequestTarget TextToDownloadRequestTarget(const UStringRef<UTF8>& line);

AutoUString<UTF8> DownloadResponseToText(const DownloadResponse& response);
DownloadResponse TextToDownloadResponse(const UStringRef<UTF8>& line);

void WriteDownloadRequest(const std::vector<DownloadRequestTarget>& targets, DataReceiver& out);
std::vector<DownloadRequestTarget> ReadDownloadRequest(DataReader& in);
// The same body into one storage (emptied first): what a request's road reads without a target's own heap
// objects. The same bodies are accepted and fail in the same way.
void ReadDownloadRequest(DataReader& in, PostedTargets& targets);
// The same, each target line first offered to answered, in order: a line it takes (true) is not read as a
// target, but counts toward the body's bound on lines as before.
void ReadDownloadRequest(DataReader& in, PostedTargets& targets,
                         const std::function<bool(const UStringRef<UTF8>& line)>& answered);

void WriteDownloadResponse(const std::vector<DownloadResponse>& responses, DataReceiver& out);
// The bytes WriteDownloadResponse writes, as one text the caller may keep (an answer's body without a copy).
std::string DownloadResponseBody(const std::vector<DownloadResponse>& responses);
// One line of that body, without its line end, appended to out.
void AppendDownloadResponseLine(std::string& out, const DownloadResponse& response);
std::vector<DownloadResponse> ReadDownloadResponse(DataReader& in);
