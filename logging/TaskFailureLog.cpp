#include "logging/TaskFailureLog.h"

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"

void LogTaskFailure(const std::string& taskName)
{
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << "Error running task " << taskName << ": " << MakeDiagnosticMessage();
}
