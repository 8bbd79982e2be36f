// The relay program: the service shell around the relay's run function and stop command.

#include "http/client/TransferStop.h"
#include "platform/NewHandler.h"
#include "relay/KIVRelay.h"
#include "relay/StopCommand.h"

namespace {

// The stop also cuts every transfer in progress: a download or gather stalled on a silent parent ends now, its
// partial file kept for the next start, instead of holding the stop up until its wait ends.
void StopRelay()
{
    Stop();
    TransferStop::CutAll();
}

}  // namespace

int main(int argc, char** argv)
{
    SetNewHandler();
    SystemService service(U8("KIVRelay"), U8("KIV Relay"), &RelayServiceRun, &StopRelay);
    return service.RegisterService(argc, argv);
}
