#include "formats/XMLNestingTooDeep.h"

#include <string>

#include "text/ExceptionPL.h"

namespace {

std::string Message()
{
    return "XML parsing error: elements nested deeper than " + std::to_string(cMaximumXMLNestingDepth) + " levels";
}

}  // namespace

void ThrowXMLNestingTooDeep()
{
    const std::string message = Message();
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
    throw ExceptionPL(UStringRef<UTF8>(bytes, bytes + message.size()));
}

void ThrowXMLNestingTooDeep(uint64_t line, uint64_t column)
{
    const std::string message = Message() + " Line " + std::to_string(line) + ", Character " + std::to_string(column);
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
    throw ExceptionPL(UStringRef<UTF8>(bytes, bytes + message.size()));
}
