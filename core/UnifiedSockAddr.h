#pragma once

// UnifiedSockAddr: a socket address of either family, as the socket calls fill it. The family field says
// which member is in use; families and sizes come from the system headers.

#include <netinet/in.h>
#include <sys/socket.h>

union UnifiedSockAddr {
    sockaddr generic;
    sockaddr_in ipv4;
    sockaddr_in6 ipv6;
    sockaddr_storage storage;

    sa_family_t Family() const { return generic.sa_family; }
};
