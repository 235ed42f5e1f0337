// What moves on the session's connections: libcurl's callbacks (replies, data,
// the file an upload reads, sockets opening and closing, progress) and the
// glue of our own command path.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "ftp/ftp_names.h"
#include "ftp/ftp_reason.h"
#include "ftp/ftp_reply.h"
#include "ftp/ftp_session.h"

namespace lumora::ftp {

std::FILE* openToAppend(const std::filesystem::path& file, std::uint64_t keep)
{
    std::error_code ec;
    std::filesystem::resize_file(file, keep, ec);
    if (ec)
        return nullptr;
#ifdef _WIN32
    return ::_wfopen(file.c_str(), L"ab");
#else
    return std::fopen(file.c_str(), "ab");
#endif
}

// The start of one of our operations, as prepare() is for libcurl's.
void FtpClient::Impl::ownBegin(std::uint64_t sendTotal)
{
    m_errorBuffer[0] = '\0';
    m_replies.clear();
    m_request = {};
    m_request.total = sendTotal;
    m_request.sendTotal = sendTotal;
    m_stall.start(StallClock::now());
    m_ownLastCall = {};
}

// Ends one of our operations as finish() ends libcurl's.
bool FtpClient::Impl::ownFinish(FtpCommandPath::Outcome outcome, CURLcode refusal, const std::string& what)
{
    using Outcome = FtpCommandPath::Outcome;
    if (outcome == Outcome::Done)
        return true;
    CURLcode result = outcome == Outcome::Refused ? refusal : m_path.failure();
    if (result == CURLE_OK)
        result = CURLE_WEIRD_SERVER_REPLY;
    if (outcome == Outcome::Failed) {
        // The connection's state is unknown: it goes, and the session
        // with it (see finish()).
        m_path.drop();
        m_connectionKept = false;
        if (!m_path.failureText().empty())
            std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "%s", m_path.failureText().c_str());
        else if (result == CURLE_WEIRD_SERVER_REPLY)
            std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "%s",
                          m_path.together() ? "The server's reply does not fit the command."
                                            : "The server mishandles commands sent together.");
    }
    return finish(result, what);
}

void FtpClient::Impl::moved(std::uint64_t received, std::uint64_t sent)
{
    m_request.receivedNow += received;
    m_request.sentNow += sent;
}

bool FtpClient::Impl::turn(CURLcode& code)
{
    if (m_request.sendTotal > 0) {
        const std::uint64_t queued = inFlight().value_or(0);
        m_request.done = std::max(m_request.done, m_request.sentNow > queued ? m_request.sentNow - queued : 0);
        m_request.done = std::min(m_request.done, m_request.total);
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_progress && !m_aborting && now - m_ownLastCall >= std::chrono::milliseconds(kTurnMs / 2)) {
        m_ownLastCall = now;
        m_progress(m_request.done, m_request.total);
    }
    if (m_aborting) {
        code = CURLE_ABORTED_BY_CALLBACK;
        return false;
    }
    if (stalled()) {
        m_request.stalled = true;
        code = CURLE_OPERATION_TIMEDOUT;
        return false;
    }
    return true;
}

void FtpClient::Impl::dataConnection(Socket socket, bool open)
{
    if (open)
        m_sockets.push_back(socket);
    else
        std::erase(m_sockets, socket);
}

// The size in the last "213" reply of the request, the answer to SIZE.
std::optional<std::uint64_t> FtpClient::Impl::reportedSize() const
{
    for (auto it = m_replies.rbegin(); it != m_replies.rend(); ++it)
        if (it->starts_with("213 "))
            return sizeInReply(*it);
    return std::nullopt;
}

std::size_t FtpClient::Impl::onReply(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* self = static_cast<Impl*>(user);
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    self->m_replies.push_back(std::move(line));
    return size * count;
}

std::size_t FtpClient::Impl::onData(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* self = static_cast<Impl*>(user);
    std::size_t bytes = size * count;
    switch (self->m_request.sink) {
    case Sink::Discard: return bytes;
    case Sink::Memory: return self->m_listing && self->m_listing->add({data, bytes}) ? bytes : 0;
    case Sink::File:
        if (!self->m_request.file) {
            // Opened at the first byte, so that a refused download leaves
            // the local file as it was.
            self->m_request.file = self->m_request.keep ? openToAppend(self->m_filePath, *self->m_request.keep)
                                                        : openFile(self->m_filePath, true);
            if (!self->m_request.file) {
                self->m_request.fileFailed = true;
                return 0;
            }
        }
        if (std::fwrite(data, 1, bytes, self->m_request.file) != bytes) {
            self->m_request.fileFailed = true;
            return 0;
        }
        return bytes;
    }
    return 0;
}

// ASCII uploads go out with CR LF line ends: a bare LF gains its CR.
std::size_t FtpClient::Impl::onRead(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* self = static_cast<Impl*>(user);
    std::size_t room = size * count;
    if (!self->m_request.file)
        return 0;
    if (!self->m_request.asciiUpload) {
        std::size_t got = std::fread(buffer, 1, room, self->m_request.file);
        if (got == 0 && std::ferror(self->m_request.file))
            return CURL_READFUNC_ABORT;
        return got;
    }
    self->m_raw.resize(std::max<std::size_t>(1, room / 2));
    std::size_t got = std::fread(self->m_raw.data(), 1, self->m_raw.size(), self->m_request.file);
    if (got == 0 && std::ferror(self->m_request.file))
        return CURL_READFUNC_ABORT;
    std::size_t out = 0;
    for (std::size_t i = 0; i < got; ++i) {
        char c = self->m_raw[i];
        if (c == '\n' && !self->m_request.previousWasCr)
            buffer[out++] = '\r';
        buffer[out++] = c;
        self->m_request.previousWasCr = c == '\r';
    }
    return out;
}

int FtpClient::Impl::onSocketOpened(void* user, curl_socket_t socket, curlsocktype)
{
    static_cast<Impl*>(user)->m_sockets.push_back(socket);
    return CURL_SOCKOPT_OK;
}

// A data connection closed with bytes still unacknowledged is shut for
// writing instead (the server sees the end of the file all the same) and
// kept, so that the wait for the server's reply can watch them drain.
int FtpClient::Impl::onSocketClosing(void* user, curl_socket_t socket)
{
    auto* self = static_cast<Impl*>(user);
    std::erase(self->m_sockets, socket);
    self->m_path.socketClosing(socket);
    if (!self->m_aborting && self->m_easy && unacknowledged(socket).value_or(0) > 0) {
        stopSending(socket);
        self->m_draining.push_back(socket);
        return 0;
    }
    closeSocket(socket);
    return 0;
}

int FtpClient::Impl::onProgress(void* user, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                                curl_off_t uploadNow)
{
    auto* self = static_cast<Impl*>(user);
    self->m_request.sentNow = static_cast<std::uint64_t>(std::max<curl_off_t>(0, uploadNow));
    self->m_request.receivedNow = static_cast<std::uint64_t>(std::max<curl_off_t>(0, downloadNow));
    if (uploadTotal > 0)
        self->m_request.sendTotal = static_cast<std::uint64_t>(uploadTotal);
    if (uploadTotal > 0 || uploadNow > 0) {
        // What the other end has, not what was handed to the socket.
        const std::uint64_t sent = self->m_request.sentNow;
        const std::uint64_t queued = self->inFlight().value_or(0);
        self->m_request.done = std::max(self->m_request.done, sent > queued ? sent - queued : 0);
        if (uploadTotal > 0)
            self->m_request.total = static_cast<std::uint64_t>(uploadTotal);
    } else {
        self->m_request.done = static_cast<std::uint64_t>(downloadNow);
        if (downloadTotal > 0)
            self->m_request.total = static_cast<std::uint64_t>(downloadTotal);
    }
    if (self->m_request.total > 0)
        self->m_request.done = std::min(self->m_request.done, self->m_request.total);
    // libcurl waits for some replies inside one call, coming back here
    // about once a second: the stall limit and abort() count there too.
    if (!self->m_aborting && self->m_busy && self->stalled())
        self->m_request.stalled = true;
    return self->m_aborting || self->m_request.stalled ? 1 : 0;
}

} // namespace lumora::ftp
