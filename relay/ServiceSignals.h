#pragma once
// The service process's signal handling. SIGTERM and SIGINT ask for a stop: their handler only writes one byte
// to a pipe (no lock, no allocation), and a thread of its own ("StopRequests") reads the pipe and runs the stop
// command there, where it may take locks and log. A stop signal that comes before anybody waits for a stop
// stays in the pipe and is dispatched as soon as that thread reads it.
//
// SIGPIPE and SIGALRM are caught by handlers that do nothing, so a write to a closed pipe or socket fails with
// EPIPE instead of ending the process (and exec'd children get the default actions back). SIGCHLD reaps every
// child that has ended, whoever started it, with waitpid(WNOHANG) until none is left: code that waits for a
// child of its own treats ECHILD as that child having ended.
//
// Every handler has an empty mask and no flags: a call interrupted by one of these signals is not restarted
// (the platform's calls retry EINTR), and SIGCHLD also comes when a child stops.

#include <functional>

#include "platform/Thread.h"

class StopSignalDispatcher {
public:
    // Installs the handlers, starts the dispatching thread (which runs with every signal blocked) and unblocks
    // the five signals on the calling thread, whatever mask the process inherited. Throws std::system_error when
    // the pipe cannot be made.
    explicit StopSignalDispatcher(std::function<void()> stopCommand);
    // Lets the thread dispatch every request already recorded, then joins it. The handlers stay installed: a
    // stop signal that comes later stays recorded in the pipe, for a dispatcher built after this one.
    ~StopSignalDispatcher();
    StopSignalDispatcher(const StopSignalDispatcher&) = delete;
    StopSignalDispatcher& operator=(const StopSignalDispatcher&) = delete;

private:
    class Body : public Callable {
    public:
        explicit Body(std::function<void()> stopCommand) : m_stopCommand(std::move(stopCommand)) {}
        void operator()() override;

    private:
        std::function<void()> m_stopCommand;
    };

    Body m_body;
    AutoThread m_thread;
};
