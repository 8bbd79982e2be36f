#include "formats/XercesInitialization.h"

#include <exception>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"

namespace {

// Lives as long as the library may call it: for the rest of the process.
XercesCPanicHandler& PanicHandlerInstance()
{
    static XercesCPanicHandler handler;
    return handler;
}

}  // namespace

void XercesCPanicHandler::panic(const xercesc::PanicHandler::PanicReasons reason)
{
    const char* text = xercesc::PanicHandler::getPanicReasonString(reason);
    throw XercesPanicError(text && *text ? text : "Unknown reason");
}

void DisposeByTerminate::operator()() const { xercesc::XMLPlatformUtils::Terminate(); }

OwnedFunctionInvocation<DisposeByTerminate> InitializeXerces()
{
    try {
        xercesc::XMLPlatformUtils::Initialize(xercesc::XMLUni::fgXercescDefaultLocale, nullptr, &PanicHandlerInstance(),
                                              xercesc::XMLPlatformUtils::fgMemoryManager);
    } catch (const XercesPanicError& error) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << "Got Xerces panic at initialization: " << error.Reason();
        throw;
    } catch (const std::exception& error) {
        if (IsLogging(U8("critical")))
            LogStreamHandler(U8("critical"), U8("")) << "Got exception initializing Xerces: " << error.what();
        throw;
    } catch (...) {
        if (IsLogging(U8("critical"))) LogStreamHandler(U8("critical"), U8("")) << "Got exception initializing Xerces";
        throw;
    }
    return SeizeFunctionInvocation(DisposeByTerminate());
}
