#pragma once
// Turning the started process into a daemon: fork (the started process is done), a new session, fork again (the
// session leader is done, so the service process can never acquire a controlling terminal), working directory
// "/", every inherited descriptor closed and "/dev/null" as standard input, output and error. The file-creation
// mask, the user and the group stay as they were; no process-id file is written.

// In the service process, -1. In the started process and in the first child, the status they return at once: 0
// right after their fork, 1 when it failed (after "fork: " and the system's message on the standard error they
// were started with).
int Daemonize();

// Closes every descriptor of the process (close_range; a descriptor-by-descriptor loop up to the open-file
// limit where the kernel lacks it).
void CloseEveryDescriptor();
