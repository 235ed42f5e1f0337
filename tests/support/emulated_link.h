#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

#include "support/temp_dir.h"

namespace lumora::test {

// A slow, distant line on this machine: two network namespaces of the test's
// own joined by the user-space link emulator in support/link/, with vsftpd on
// the far side. Needs root; unavailable() says why it cannot be made.
class EmulatedLink {
public:
    // Empty when the line can be made here, otherwise the reason.
    static std::string unavailable();

    // A line with this one-way delay and rate; throws std::runtime_error when it
    // cannot be made.
    EmulatedLink(int oneWayDelayMs, double rateMbit);
    ~EmulatedLink();
    EmulatedLink(const EmulatedLink&) = delete;
    EmulatedLink& operator=(const EmulatedLink&) = delete;

    // Starts vsftpd on the far side serving `home` to anonymous users (login
    // folder: home's host path). Returns the host to connect to.
    std::string startVsftpd(const std::filesystem::path& home);

    // The emulator's log of the control connections (one line per packet,
    // commands and replies as text): round trips are counted from it.
    std::filesystem::path controlLog() const { return m_dir / "control.log"; }
    // Commands the client sent on control connections so far, and the writes
    // (packets) they went in: several commands sent together take one.
    int commandsSent() const;
    int writesSent() const;

    // Puts the calling thread, and every thread it starts from then on, on the
    // client side of the line for its lifetime.
    class ClientSide {
    public:
        explicit ClientSide(const EmulatedLink& link);
        ~ClientSide();
        ClientSide(const ClientSide&) = delete;
        ClientSide& operator=(const ClientSide&) = delete;

    private:
        int m_home = -1;
    };

private:
    void script(const std::string& arguments) const;

    TempDir m_dir;
    std::string m_tag;
    pid_t m_server = -1;
};

} // namespace lumora::test
