#pragma once

// The few socket calls the tests' own servers make, on either host.
#include <stdexcept>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace lumora::test {

#ifdef _WIN32
using Socket = SOCKET;
inline const Socket kNoSocket = INVALID_SOCKET;
inline void closeSocket(Socket socket)
{
    ::closesocket(socket);
}
// Greater than 0 once the socket has something to read (or has closed).
inline int waitReadable(Socket socket, int milliseconds)
{
    WSAPOLLFD descriptor{socket, POLLRDNORM, 0};
    return ::WSAPoll(&descriptor, 1, milliseconds);
}
// Winsock must be started by whoever uses it; one start for the whole run.
inline void startSockets()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("cannot start Winsock");
}
#else
using Socket = int;
inline const Socket kNoSocket = -1;
inline void closeSocket(Socket socket)
{
    ::close(socket);
}
inline int waitReadable(Socket socket, int milliseconds)
{
    pollfd descriptor{socket, POLLIN, 0};
    return ::poll(&descriptor, 1, milliseconds);
}
inline void startSockets() {}
#endif

} // namespace lumora::test
