// The relay program: the service shell around the relay's run function and stop command.

#include <string>

#include "http/client/TransferStop.h"
#include "platform/NewHandler.h"
#include "relay/KIVRelay.h"
#include "relay/StopCommand.h"
#include "relay/program/RelayStartupLog.h"

namespace {

// The stop also cuts every transfer in progress: a download or gather stalled on a silent parent ends now, its
// partial file kept for the next start, instead of holding the stop up until its wait ends.
void StopRelay()
{
    Stop();
    // The log is the process's own and takes lines from any thread until the process ends.
    const int cut = TransferStop::CutAll();
    if (cut > 0)
        LogCriticalLine("Stop: " + std::to_string(cut) + (cut == 1 ? " transfer" : " transfers") +
                        " waiting on a peer cut; a download resumes from its partial file at the next start");
}

}  // namespace

int main(int argc, char** argv)
{
    SetNewHandler();
    SystemService service(U8("KIVRelay"), U8("KIV Relay"), &RelayServiceRun, &StopRelay);
    return service.RegisterService(argc, argv);
}
