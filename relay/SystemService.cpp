#include "relay/SystemService.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "logging/LogManager.h"
#include "logging/LogStreamHandler.h"
#include "logging/MakeDiagnosticMessage.h"
#include "relay/Daemonize.h"
#include "relay/ServiceSignals.h"

bool RunsInForeground(int argc, const char* const* argv)
{
    for (int i = 0; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "-noservice") == 0) return true;
    }
    return false;
}

SystemService::SystemService(const UStringRef<UTF8>& serviceName, const UStringRef<UTF8>& displayName,
                             RunFunction run, StopFunction stop)
    : m_serviceName(serviceName), m_displayName(displayName), m_run(std::move(run)), m_stop(std::move(stop))
{
}

SystemService::~SystemService() = default;

int SystemService::RegisterService(int argc, char** argv)
{
    if (!RunsInForeground(argc, argv)) {
        const int status = Daemonize();
        if (status >= 0) return status;
    }
    try {
        StopSignalDispatcher dispatcher(m_stop);
        return m_run();
    } catch (...) {
        ReportFailure();
        return 1;
    }
}

// Only inside a handler.
void SystemService::ReportFailure() const
{
    const AutoUString<UTF8> diagnostic = MakeDiagnosticMessage();
    if (IsLogging(U8("critical")))
        LogStreamHandler(U8("critical"), U8("")) << "Error detected during service run: " << diagnostic;
    std::string line(reinterpret_cast<const char*>(m_serviceName.Ref().begin()), m_serviceName.Ref().SizeInUnits());
    line += ": ";
    line.append(reinterpret_cast<const char*>(diagnostic.Ref().begin()), diagnostic.Ref().SizeInUnits());
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}
