#include "relay/ServiceSignals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

#include "platform/ThreadName.h"

namespace {

constexpr char stopRequest = 's';
constexpr char quitRequest = 'q';

// The pipe lives as long as the process: a handler may write to it at any moment, so it is never closed.
int requestReader = -1;
volatile sig_atomic_t requestWriter = -1;

extern "C" void OnStopSignal(int)
{
    const int saved = errno;
    const int fd = requestWriter;
    // The write end never blocks; a full pipe already holds requests enough.
    if (fd != -1 && write(fd, &stopRequest, 1) == -1) {
    }
    errno = saved;
}

extern "C" void OnIgnoredSignal(int) {}

extern "C" void OnChildSignal(int)
{
    const int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

void MakeRequestPipe()
{
    if (requestReader != -1) return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    if (fcntl(ends[1], F_SETFL, O_NONBLOCK) == -1) {
        const int error = errno;
        close(ends[0]);
        close(ends[1]);
        throw std::system_error(error, std::generic_category(), "fcntl");
    }
    requestReader = ends[0];
    requestWriter = ends[1];
}

void Install(int signal, void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
}

sigset_t ServiceSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGPIPE, SIGALRM, SIGCHLD}) sigaddset(&set, signal);
    return set;
}

void WriteQuitRequest()
{
    for (;;) {
        if (write(requestWriter, &quitRequest, 1) == 1) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return;
        pollfd writable{requestWriter, POLLOUT, 0};
        poll(&writable, 1, -1);
    }
}

}  // namespace

StopSignalDispatcher::StopSignalDispatcher(std::function<void()> stopCommand) : m_body(std::move(stopCommand))
{
    MakeRequestPipe();
    Install(SIGTERM, &OnStopSignal);
    Install(SIGINT, &OnStopSignal);
    Install(SIGPIPE, &OnIgnoredSignal);
    Install(SIGALRM, &OnIgnoredSignal);
    Install(SIGCHLD, &OnChildSignal);

    // The thread starts with every signal blocked, so the handlers run on the other threads only.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        m_thread = AutoThread::CreateThread(m_body);
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // A parent that blocked them would otherwise keep the service from ever stopping or reaping.
    const sigset_t handled = ServiceSignals();
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

StopSignalDispatcher::~StopSignalDispatcher()
{
    WriteQuitRequest();
    m_thread = AutoThread();
}

void StopSignalDispatcher::Body::operator()()
{
    SetThreadName("StopRequests");
    char requests[64];
    for (;;) {
        const ssize_t count = read(requestReader, requests, sizeof requests);
        if (count == -1 && errno == EINTR) continue;
        if (count <= 0) return;
        bool quit = false;
        for (ssize_t i = 0; i < count; ++i) {
            if (requests[i] == quitRequest) {
                quit = true;
                continue;
            }
            try {
                m_stopCommand();
            } catch (...) {
                // The next stop request runs the command again.
            }
        }
        if (quit) return;
    }
}
