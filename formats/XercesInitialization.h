#pragma once

// Start-up and termination of the XML library. InitializeXerces runs once, on the start-up thread, before
// any parser is made; the owner it returns terminates the library when it is destroyed, after the last
// parser is gone. A library panic throws XercesPanicError.

#include <string>

#include <xercesc/util/PanicHandler.hpp>

#include "core/DebuggableException.h"
#include "core/OwnedFunctionInvocation.h"

class XercesPanicError : public DebuggableException {
public:
    explicit XercesPanicError(std::string reason) : m_reason(std::move(reason)) {}
    const std::string& Reason() const { return m_reason; }

private:
    std::string m_reason;
};

class XercesCPanicHandler : public xercesc::PanicHandler {
public:
    // Throws XercesPanicError with the library's text for the reason ("Unknown reason" without one).
    void panic(const xercesc::PanicHandler::PanicReasons reason) override;
};

struct DisposeByTerminate {
    void operator()() const;
};

// Failures are logged in "critical" and passed on unchanged.
OwnedFunctionInvocation<DisposeByTerminate> InitializeXerces();
