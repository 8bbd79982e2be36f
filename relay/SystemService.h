#pragma once
// The service shell: the outermost layer of the relay process. main builds one SystemService with the run
// function and the stop command and returns what RegisterService returns:
//
//     int main(int argc, char** argv)
//     {
//         SetNewHandler();
//         SystemService service(U8("KIVRelay"), U8("KIV Relay"), &RelayServiceRun, &Stop);
//         return service.RegisterService(argc, argv);
//     }
//
// RegisterService daemonises unless an argument is exactly "-noservice" (relay/Daemonize.h), installs the signal
// handlers (relay/ServiceSignals.h: SIGTERM and SIGINT run the stop command outside the handler), runs the run
// function on the calling thread and returns its status. The stop command is relay/StopCommand.h's Stop, which
// sets the process-wide stopEvent; the single-instance lock is in relay/PlatformInitialization.h.
//
// Exit status: in daemon mode the started process and its first child 0 as soon as they have forked (1 when a
// fork fails); the service process the run function's result (0 only after an orderly stop), or 1 when it throws,
// after "{service name}: " and the exception's text on standard error and at "critical" when anything still
// logs.

#include <functional>

#include "text/CopiedUString.h"
#include "text/UStringRef.h"

// Whether one of the arguments, the program name included, equals "-noservice" byte for byte.
bool RunsInForeground(int argc, const char* const* argv);

class SystemService {
public:
    // Returns the process's exit status.
    using RunFunction = std::function<int()>;
    using StopFunction = std::function<void()>;

    // The names are kept for the shell's interface; the Unix shell reads only the service name, in its failure
    // line.
    SystemService(const UStringRef<UTF8>& serviceName, const UStringRef<UTF8>& displayName, RunFunction run,
                  StopFunction stop);
    virtual ~SystemService();
    SystemService(const SystemService&) = delete;
    SystemService& operator=(const SystemService&) = delete;

    int RegisterService(int argc, char** argv);

private:
    void ReportFailure() const;

    CopiedUString<UTF8> m_serviceName;
    CopiedUString<UTF8> m_displayName;
    RunFunction m_run;
    StopFunction m_stop;
};
