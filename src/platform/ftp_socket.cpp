/*
 * Thin non-blocking wrappers over POSIX sockets and Winsock: sends and receives report a count, 0
 * for "nothing now" and -1 for failure, and waitSockets is the one call that waits.
 * connectToPeerPort reuses the control connection's peer address with a new port and starts a
 * connect; once waitSockets reports that socket writable or failed, connectResult reads the
 * outcome.
 */
#include "platform/ftp_socket.h"

#include <algorithm>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif
#endif

namespace lumora::platform {
namespace {

int socketError()
{
#ifdef _WIN32
    return ::WSAGetLastError();
#else
    return errno;
#endif
}

bool wouldBlock(int error)
{
#ifdef _WIN32
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEINTR;
#else
    // EINTR counts like a full buffer, so an interrupted call simply shows up as no progress this
    // round.
    return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == EINTR;
#endif
}

// A stream socket to `address`, connecting without blocking.
Socket startConnecting(const sockaddr_storage& address, socklen_t length)
{
#ifdef _WIN32
    Socket socket = ::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket == kNoSocket)
        return socket;
    u_long on = 1;
    if (::ioctlsocket(socket, FIONBIO, &on) != 0) {
        closeSocket(socket);
        return kNoSocket;
    }
#else
    Socket socket = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket == kNoSocket)
        return socket;
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        closeSocket(socket);
        return kNoSocket;
    }
#endif
    // A non-blocking connect normally fails with EINPROGRESS (WSAEWOULDBLOCK on Windows); that
    // counts as started, and any other error closes the socket.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0 && !wouldBlock(socketError())) {
        closeSocket(socket);
        return kNoSocket;
    }
    return socket;
}

} // namespace

std::optional<std::uint64_t> unacknowledged(Socket socket)
{
#ifdef __linux__
    int pending = 0;
    // SIOCOUTQ gives the bytes still held in the kernel's send queue; other hosts give nothing.
    if (socket != kNoSocket && ::ioctl(socket, SIOCOUTQ, &pending) == 0 && pending >= 0)
        return static_cast<std::uint64_t>(pending);
#else
    (void)socket;
#endif
    return std::nullopt;
}

void closeSocket(Socket socket)
{
#ifdef _WIN32
    ::closesocket(socket);
#else
    ::close(socket);
#endif
}

void stopSending(Socket socket)
{
#ifdef _WIN32
    ::shutdown(socket, SD_SEND);
#else
    ::shutdown(socket, SHUT_WR);
#endif
}

void stopBothWays(Socket socket)
{
#ifdef _WIN32
    ::shutdown(socket, SD_BOTH);
#else
    ::shutdown(socket, SHUT_RDWR);
#endif
}

long sendSome(Socket socket, const char* data, std::size_t size)
{
#ifdef _WIN32
    // Winsock's send takes an int length, so one call writes at most 1 MiB and the caller sends
    // the rest later.
    const int sent = ::send(socket, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
#else
    // MSG_NOSIGNAL makes a write to a closed connection fail with -1 instead of raising SIGPIPE.
    const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
#endif
    if (sent >= 0)
        return static_cast<long>(sent);
    return wouldBlock(socketError()) ? 0 : -1;
}

long receiveSome(Socket socket, char* buffer, std::size_t size)
{
#ifdef _WIN32
    const int got = ::recv(socket, buffer, static_cast<int>(size), 0);
#else
    const ssize_t got = ::recv(socket, buffer, size, 0);
#endif
    if (got > 0)
        return static_cast<long>(got);
    if (got < 0 && wouldBlock(socketError()))
        return 0;
    // recv returning 0 is the other end's orderly close and, like an error, becomes -1, so 0 only
    // ever means no data yet.
    return -1;
}

Readiness waitSockets(Socket reading, Socket writing, int ms)
{
    Readiness ready;
#ifdef _WIN32
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    if (reading != kNoSocket)
        FD_SET(reading, &readSet);
    if (writing != kNoSocket) {
        FD_SET(writing, &writeSet);
        // Winsock reports a failed non-blocking connect in the error set, not the write set, so
        // the writing socket is watched in both.
        FD_SET(writing, &errorSet);
    }
    timeval wait{0, ms * 1000};
    if (::select(0, &readSet, &writeSet, &errorSet, &wait) > 0) {
        ready.readable = reading != kNoSocket && FD_ISSET(reading, &readSet);
        ready.writable = writing != kNoSocket && FD_ISSET(writing, &writeSet);
        ready.failed = writing != kNoSocket && FD_ISSET(writing, &errorSet);
    }
#else
    pollfd fds[2] = {};
    nfds_t count = 0;
    int readAt = -1, writeAt = -1;
    if (reading != kNoSocket) {
        fds[count] = {reading, POLLIN, 0};
        readAt = static_cast<int>(count++);
    }
    if (writing != kNoSocket) {
        fds[count] = {writing, POLLOUT, 0};
        writeAt = static_cast<int>(count++);
    }
    // With neither socket given, count is 0 and poll only sleeps; a timeout or an error leaves
    // every flag false.
    if (::poll(fds, count, ms) > 0) {
        // Hang-up and error count as readable so the caller's next receiveSome returns -1 and
        // learns the connection ended.
        ready.readable = readAt >= 0 && (fds[readAt].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
        ready.writable = writeAt >= 0 && (fds[writeAt].revents & POLLOUT) != 0;
        ready.failed = writeAt >= 0 && (fds[writeAt].revents & (POLLERR | POLLHUP)) != 0;
    }
#endif
    return ready;
}

Socket connectToPeerPort(Socket connected, int port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(connected, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return kNoSocket;
    // A port from extendedPassivePort lies within 1..65535 and fits the 16-bit field, stored in
    // network byte order.
    const auto portBytes = htons(static_cast<std::uint16_t>(port));
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = portBytes;
    else if (address.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = portBytes;
    else
        return kNoSocket;
    return startConnecting(address, length);
}

ConnectResult connectResult(Socket socket)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return ConnectResult::Unreachable;
    // SO_ERROR holds the connect's pending error: 0 is success, a reset or abort counts as Reset,
    // and anything else, such as a refusal or timeout, counts as Unreachable.
    switch (error) {
    case 0: return ConnectResult::Connected;
#ifdef _WIN32
    case WSAECONNRESET:
    case WSAECONNABORTED:
#else
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
#endif
        return ConnectResult::Reset;
    default: return ConnectResult::Unreachable;
    }
}

} // namespace lumora::platform
