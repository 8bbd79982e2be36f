#pragma once

// Internal requirements. ShowRequirementFailure logs "REQUIREMENT FAILURE: {condition} ({file}:{line})" at
// "critical" and throws RequirementFailure "Requirement failure at {file}: {line} ({condition})", where
// {file} is the part of the path after its last "/" or "\". KIV_REQUIRE(condition) checks one.

#include <cstdint>

#include "text/ExceptionPL.h"
#include "text/UStringRef.h"

class RequirementFailure : public ExceptionPL {
public:
    explicit RequirementFailure(const UStringRef<UTF8>& message) : ExceptionPL(message) {}
};

void LogAssertionFailure(const char* file, uint32_t line, const char* condition);
[[noreturn]] void ShowRequirementFailure(const char* file, uint32_t line, const char* condition);

#define KIV_REQUIRE(condition) \
    ((condition) ? static_cast<void>(0) : ShowRequirementFailure(__FILE__, __LINE__, #condition))
