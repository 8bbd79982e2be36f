// The relay program: the service shell around the relay's run function and stop command.

#include "platform/NewHandler.h"
#include "relay/KIVRelay.h"
#include "relay/StopCommand.h"

int main(int argc, char** argv)
{
    SetNewHandler();
    SystemService service(U8("KIVRelay"), U8("KIV Relay"), &RelayServiceRun, &Stop);
    return service.RegisterService(argc, argv);
}
