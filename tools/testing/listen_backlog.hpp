#pragma once

// cpp-httplib (0.11) listens with a backlog of 5: when 16 download workers
// connect at once, the dropped SYNs are retried only after a second.
// Listening again on the same socket widens the queue; the socket is found by
// its port among this process's descriptors.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace orvalis::testing {

inline void widen_listen_backlog(int port) {
    for (int fd = 3; fd < 1024; ++fd) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int listening = 0;
        socklen_t optlen = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
            ntohs(addr.sin_port) != port)
            continue;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) == 0 && listening) ::listen(fd, SOMAXCONN);
    }
}

}  // namespace orvalis::testing
