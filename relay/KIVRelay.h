#pragma once
// The relay service core: start here.
//
//   relay/KIVRelay.h                  the program's parts, in the order they run (this header)
//   relay/SystemService.h             the service shell: daemonising, signals, the run function's status
//   relay/StopCommand.h               Stop and the process-wide stopEvent
//   relay/PlatformInitialization.h    the storage location and the single-instance lock
//   relay/ServiceType.h               this program is the relay, never the root server
//   relay/program/RelayHooks.h        every hook the lower layers declare, installed and checked in one place
//   relay/program/RelayHTTPServer.h   the relay's request policy over the server core
//   relay/program/RelayServerPlugins.h  the plug-in set and the objects it is built on
//   relay/program/KIVRelayEpoch.h     the action-site epoch check and deletion
//   relay/program/RelayHealthCheck.h  the optional periodic self-check
//   relay/program/LowFrequencyTasks.h site clean and the obsolete-download clean-up
//
// Layers: relay/'s library holds the shell only and links the layers below it (core to http/config). The relay
// body wires every subsystem, including those above relay/ in the library order (http/client, trust, site,
// registration, ...), so it lives in relay/program/: relay/extra.cmake builds it into kiv_relay_program, which
// links every library, and the program KIVRelay from it. The request policy (RelayHTTPServer) sits there too,
// since it reads the registration list, the revocation store and the deployment masthead above the server core.
//
// The process, on its main thread:
//   main                 SystemService("KIVRelay", ..., RelayServiceRun, Stop).RegisterService
//   RelayServiceRun      server configuration, log file and logging thread, XML, version line, ICU and
//                        encodings, request-header limit, trusted download certificates folder; RelayRun
//   RelayRun             start-up checks (open-file limit, libcurl, crypto in the wanted FIPS mode, SQLite,
//                        storage location and the single-instance lock, stored secrets, migrations); the object
//                        graph; the task schedule; RelayHTTPServerRun; the shut-down in reverse order
//   RelayHTTPServerRun   authenticating mode, its seven plug-ins, the relay's HTTPS context, the other thirteen
//                        (RegisterRelayServerPlugins), binding, the server loop
//
// Exit status: 0 only after an orderly stop (a stop request ended the server loop or the binding wait); 1 after
// a failed start-up, which logs its reason at "critical" first.

#include "http/server/HTTPServerConfiguration.h"
#include "relay/SystemService.h"

// The build-platform text of the version line.
inline constexpr char cRelayBuildPlatform[] = "Linux x86_64";

// The run function the shell calls once: the process's exit status.
int RelayServiceRun();

// The relay body: 0 after the orderly shut-down, 1 after a start-up failure it logged. Other failures leave it
// as exceptions, which RelayServiceRun logs as "Error detected during RelayRun() :" and the diagnostic text.
int RelayRun(HTTPServerConfiguration& configuration);
