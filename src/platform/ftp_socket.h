#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The host's side of the FTP client's sockets: libcurl's control and data
// connections, and the data connections the client makes itself. Every call
// returns at once; waiting is waitSockets() alone.
namespace lumora::platform {

// The host's own socket handle, the same type libcurl hands out, so that the
// FTP library passes its sockets through without a conversion.
#ifdef _WIN32
using Socket = std::uintptr_t;                  // SOCKET
inline constexpr Socket kNoSocket = ~Socket{0}; // INVALID_SOCKET
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
#endif

// Bytes written to a socket that the other end has not acknowledged yet; empty
// where the host cannot tell.
std::optional<std::uint64_t> unacknowledged(Socket socket);

void closeSocket(Socket socket);
// Ends sending: the other end reads the end of the stream, and bytes still on
// their way keep going.
void stopSending(Socket socket);
// Ends both ways at once; the socket stays to be closed by its owner.
void stopBothWays(Socket socket);

// Bytes written, 0 when the socket takes none now, -1 when it failed.
long sendSome(Socket socket, const char* data, std::size_t size);
// Bytes read, 0 when none are there now, -1 when the connection failed or
// was closed by the other end.
long receiveSome(Socket socket, char* buffer, std::size_t size);

struct Readiness {
    bool readable = false;
    bool writable = false;
    bool failed = false; // the writing socket failed (a refused connection)
};

// Waits up to `ms` until `reading` has bytes (or was closed) or `writing` takes
// more; either may be kNoSocket.
Readiness waitSockets(Socket reading, Socket writing, int ms);

// Starts a connection, without blocking, to `port` of the host at the other
// end of `connected`; kNoSocket when it cannot even start.
Socket connectToPeerPort(Socket connected, int port);

// How a connection started by connectToPeerPort stands once its socket became
// writable or failed: connected (or connected and since closed by the other
// end in order), never reached (refused, or no way to the host), or reset by
// the other end after it connected.
enum class ConnectResult { Connected, Unreachable, Reset };
ConnectResult connectResult(Socket socket);

} // namespace lumora::platform
