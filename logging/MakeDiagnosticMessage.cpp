#include "logging/MakeDiagnosticMessage.h"

#include <cstring>
#include <exception>

#include "core/DebuggableException.h"
#include "text/MakeUString.h"
#include "text/UStringRef.h"

AutoUString<UTF8> MakeDiagnosticMessage()
{
    try {
        throw;
    } catch (const DebuggableException& exception) {
        return MakeUString(exception.uwhat());
    } catch (const std::exception& exception) {
        const char* text = exception.what();
        const auto* begin = reinterpret_cast<const uint8_t*>(text ? text : "");
        return MakeUString(UStringRef<UTF8>(begin, begin + std::strlen(reinterpret_cast<const char*>(begin))));
    } catch (...) {
        return MakeUString(U8("No diagnostic message available"));
    }
}
