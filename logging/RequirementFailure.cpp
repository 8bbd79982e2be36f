#include "logging/RequirementFailure.h"

#include <cstring>

#include "core/AsciiNumerals.h"
#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "text/EncodingCast.h"
#include "text/Transcoder.h"
#include "text/UFormat.h"

namespace {

const char* FileNameOf(const char* file)
{
    if (!file)
        return "";
    const char* name = file;
    for (const char* p = file; *p; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    return name;
}

}  // namespace

void LogAssertionFailure(const char* file, uint32_t line, const char* condition)
{
    if (!IsLogging(U8("critical")))
        return;
    LogStreamHandler(U8("critical"), U8("")) << "REQUIREMENT FAILURE: " << (condition ? condition : "") << " ("
                                             << FileNameOf(file) << ":" << line << ")";
}

void ShowRequirementFailure(const char* file, uint32_t line, const char* condition)
{
    LogAssertionFailure(file, line, condition);
    const AutoUString<UTF8> name = Transcode<UTF8, Local8Bit>(EncodingCast<UStringRef<Local8Bit>>(FileNameOf(file)));
    const AutoUString<UTF8> text =
        Transcode<UTF8, Local8Bit>(EncodingCast<UStringRef<Local8Bit>>(condition ? condition : ""));
    const auto number = MakeAsciiDecimalNumeral(line, 1);
    throw RequirementFailure(MakeUString(UFixedFormat("Requirement failure at {f}: {n} ({s})") + name.Ref() +
                                         EncodingCast<UTF8>(number.AsConstData()) + text.Ref()));
}
