// Files on the server: uploads (on our own command path where it is usable,
// else libcurl's), downloads, renames, deletions and sizes, with the listing
// standing in for a refused SIZE.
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
namespace {

bool seekFile(std::FILE* file, std::uint64_t offset)
{
#ifdef _WIN32
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

} // namespace

// The upload; with `storedSize`, SIZE follows on the same control
// connection once the server has confirmed the transfer (libcurl sends
// post-transfer commands only after a complete upload). The star lets a
// refused SIZE leave the upload a success with no size. ASCII uploads put
// the server back to TYPE I first, as servers refuse SIZE in ASCII mode.
bool FtpClient::Impl::store(const std::filesystem::path& local, const std::string& remote,
                            std::optional<std::uint64_t>* storedSize, std::uint64_t from)
{
    if (storedSize)
        storedSize->reset();
    Operation operation(*this);
    std::string wire;
    if (!operation || !ready() || !plainName(remote, wire))
        return false;
    std::error_code ec;
    auto size = std::filesystem::file_size(local, ec);
    std::FILE* file = ec ? nullptr : openFile(local, false);
    if (!file) {
        m_error = "Cannot read the local file " + local.string() + ".";
        return false;
    }
    if (from > 0 && (!m_binary || from > size || !seekFile(file, from))) {
        std::fclose(file);
        m_error = "Cannot resume the upload of \"" + remote + "\": " +
                  (!m_binary ? "only binary transfers resume." : "the local file is shorter than the part stored.");
        return false;
    }
    // A resumed upload goes libcurl's way.
    if (storedSize && from == 0 && ownPathUsable()) {
        ownBegin(size);
        const auto outcome = m_path.store(wire, file, *storedSize);
        if (outcome != FtpCommandPath::Outcome::NotHere) {
            std::fclose(file);
            if (outcome != FtpCommandPath::Outcome::Done)
                storedSize->reset();
            if (!ownFinish(outcome, CURLE_UPLOAD_FAILED, "Cannot upload \"" + remote + "\""))
                return false;
            measureByListing(storedSize, wire);
            return true;
        }
        std::rewind(file);
    }
    // A resumed upload restarts the remote file at `from` (REST, then STOR)
    // where the server restarts transfers, else appends to it (APPE).
    bool restart = from > 0 && m_extras.features.restarts && !m_restRefused;
    CURLcode result = CURLE_OK;
    while (true) {
        prepare(folderUrl(m_folder), escape(wire));
        curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 1L);
        useTransferType();
        if (m_binary)
            curl_easy_setopt(m_easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size - from));
        CommandList measure = !storedSize ? CommandList{}
                              : m_binary  ? CommandList{"*SIZE " + wire}
                                          : CommandList{"*TYPE I", "*SIZE " + wire};
        curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, measure.get());
        // libcurl sends these after the data connection is made: REST comes
        // right before STOR.
        CommandList rest{"REST " + std::to_string(from)};
        if (restart)
            curl_easy_setopt(m_easy, CURLOPT_PREQUOTE, rest.get());
        curl_easy_setopt(m_easy, CURLOPT_APPEND, from > 0 && !restart ? 1L : 0L);
        m_request.file = file;
        m_request.asciiUpload = !m_binary;
        result = run();
        curl_easy_setopt(m_easy, CURLOPT_PREQUOTE, nullptr);
        curl_easy_setopt(m_easy, CURLOPT_APPEND, 0L);
        if (!restart || result != CURLE_QUOTE_ERROR || m_aborting || std::ferror(file) || !seekFile(file, from))
            break;
        // REST refused: the server may still append.
        m_restRefused = true;
        restart = false;
        if (!connectionAlive() && !logInAgain()) {
            m_connected = false;
            m_lastLost = m_sessionLost = true;
            break;
        }
    }
    bool readFailed = std::ferror(file) != 0;
    std::fclose(file);
    m_request.file = nullptr;
    curl_easy_setopt(m_easy, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, nullptr);
    if (readFailed && result == CURLE_OK)
        result = CURLE_READ_ERROR;
    if (!finish(result, "Cannot upload \"" + remote + "\""))
        return false;
    if (storedSize)
        *storedSize = reportedSize();
    measureByListing(storedSize, wire);
    return true;
}

// Where the server refused SIZE after an upload, its listing tells what it stored.
void FtpClient::Impl::measureByListing(std::optional<std::uint64_t>* storedSize, const std::string& wire)
{
    if (storedSize && !*storedSize && m_connected && !m_aborting)
        *storedSize = sizeByListing(wire);
}

// The size of a file in the current folder as the folder's listing gives
// it, for servers that refuse SIZE: MLST where the server has it, else
// LIST of that one name. Empty when neither names the file.
std::optional<std::uint64_t> FtpClient::Impl::sizeByListing(const std::string& wire)
{
    const auto error = m_error;
    std::optional<std::uint64_t> size;
    prepare(folderUrl(m_folder));
    if (m_mlsd) {
        curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
        CommandList mlst{"MLST " + wire};
        curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, mlst.get());
        const auto result = run();
        curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, nullptr);
        if (result == CURLE_OK)
            size = fileSizeInMlstReply(m_replies);
    } else {
        const std::string command = "LIST " + wire;
        curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, command.c_str());
        CommandList ascii{"*TYPE A"};
        if (m_path.typeChanged())
            curl_easy_setopt(m_easy, CURLOPT_QUOTE, ascii.get());
        m_request.sink = Sink::Memory;
        m_listing.emplace(FtpListingFormat::List);
        const auto result = run();
        curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, nullptr);
        if (result == CURLE_OK)
            m_path.listingTypeSet();
        if (result == CURLE_OK && !listingRefused() && m_listing->finish())
            for (const auto& entry : m_listing->entries())
                if (entry.name == wire && entry.attributes == kFtpFile)
                    size = entry.size;
        m_listing.reset();
        m_request.sink = Sink::Discard;
    }
    m_error = error;
    return size;
}

bool FtpClient::download(const std::string& remote, const std::filesystem::path& local,
                         std::optional<std::uint64_t>& serverSize, std::uint64_t from)
{
    serverSize.reset();
    auto& d = *m_impl;
    Impl::Operation operation(d);
    std::string wire;
    if (!operation || !d.ready() || !d.plainName(remote, wire))
        return false;
    if (from > 0) {
        std::error_code ec;
        const auto held = std::filesystem::file_size(local, ec);
        if (!d.m_binary || ec || held < from) {
            d.m_error = "Cannot resume the download of \"" + remote + "\": " +
                        (!d.m_binary ? "only binary transfers resume." : "the local file is shorter than that.");
            return false;
        }
    }
    // A resumed download asks REST before RETR; the local file keeps its
    // first bytes only once the rest comes. It restarts one byte early: where
    // the local file already held every byte, libcurl would move none and
    // leave the data connection it had opened to the server's mercy (a TLS
    // server then answers late, and the next request reads that answer).
    const std::uint64_t restart = from > 0 ? from - 1 : 0;
    auto start = [&](bool ignoreSize) {
        d.prepare(d.folderUrl(d.m_folder), d.escape(wire));
        d.useTransferType();
        if (ignoreSize)
            curl_easy_setopt(d.m_easy, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        curl_easy_setopt(d.m_easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(restart));
        d.m_request.sink = Impl::Sink::File;
        if (from > 0)
            d.m_request.keep = restart;
        d.m_filePath = local;
        auto result = d.run();
        curl_easy_setopt(d.m_easy, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
        return result;
    };
    auto result = start(d.m_sizeRefused);
    if (result == CURLE_REMOTE_FILE_NOT_FOUND && d.m_binary && !d.m_sizeRefused && !d.m_request.file &&
        d.connectionAlive()) {
        // libcurl asks SIZE first and takes a refusal of it (550) for a
        // missing file: RETR alone tells.
        result = start(true);
        d.m_sizeRefused = result == CURLE_OK;
    }
    bool fileFailed = d.m_request.fileFailed;
    const bool arrived = d.m_request.file != nullptr;
    if (result == CURLE_OK && !d.m_request.file && !fileFailed) {
        // An empty remote file sends no data; its local copy is empty too
        // (or, resumed, the remote file held no more).
        d.m_request.file = from > 0 ? openToAppend(d.m_filePath, restart) : openFile(d.m_filePath, true);
        fileFailed = !d.m_request.file;
    }
    if (d.m_request.file && std::fclose(d.m_request.file) != 0)
        fileFailed = true;
    d.m_request.file = nullptr;
    d.m_request.sink = Impl::Sink::Discard;
    if (fileFailed) {
        d.m_error = "Cannot write the local file " + d.m_filePath.string() + ".";
        d.m_lastCode = CURLE_WRITE_ERROR;
        if (!d.connectionAlive() && (d.m_aborting || !d.logInAgain()))
            d.m_connected = false;
        return false;
    }
    if (!d.finish(result, "Cannot download \"" + remote + "\""))
        return false;
    // libcurl asked SIZE before RETR on this request (binary mode only).
    curl_off_t size = -1;
    if (d.m_binary && curl_easy_getinfo(d.m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) == CURLE_OK && size >= 0)
        // Resumed, libcurl gives the size of the rest; where the local file
        // already held it all, the size of the whole.
        serverSize = static_cast<std::uint64_t>(size) + (arrived ? restart : 0);
    return true;
}

bool FtpClient::renameFile(const std::string& from, const std::string& to, std::optional<std::int64_t> time)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    std::string wireFrom;
    std::string wireTo;
    if (!operation || !d.ready() || !d.plainName(from, wireFrom) || !d.plainName(to, wireTo))
        return false;
    const std::string what = "Cannot rename \"" + from + "\" to \"" + to + "\"";
    // The time goes first: refused, it changes nothing, and the rename goes on.
    const std::string stamp = time ? d.timeCommand(wireFrom, *time) : std::string();
    if (d.ownPathUsable()) {
        d.ownBegin(0);
        return d.ownFinish(d.m_path.rename(wireFrom, wireTo, stamp), CURLE_QUOTE_ERROR, what);
    }
    if (!stamp.empty())
        return d.visit(d.m_folder, {"*" + stamp, "RNFR " + wireFrom, "RNTO " + wireTo}, what);
    return d.visit(d.m_folder, {"RNFR " + wireFrom, "RNTO " + wireTo}, what);
}

bool FtpClient::deleteFile(const std::string& name)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    std::string wire;
    if (!operation || !d.ready() || !d.plainName(name, wire))
        return false;
    return d.visit(d.m_folder, {"DELE " + wire}, "Cannot delete \"" + name + "\"");
}

std::optional<std::uint64_t> FtpClient::measure(const std::string& name)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    std::string wire;
    if (!operation || !d.ready() || !d.plainName(name, wire))
        return std::nullopt;
    d.prepare(d.folderUrl(d.m_folder), d.escape(wire));
    curl_easy_setopt(d.m_easy, CURLOPT_NOBODY, 1L);
    auto result = d.run();
    curl_off_t size = -1;
    if (d.finish(result, "Cannot read the size of \"" + name + "\"") &&
        curl_easy_getinfo(d.m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) == CURLE_OK && size >= 0)
        return static_cast<std::uint64_t>(size);
    if (result == CURLE_OK)
        d.m_error = "The server does not tell the size of \"" + name + "\".";
    // A server that refuses SIZE (some answer as if the file did not exist)
    // still lists the file.
    if (!d.m_connected || d.m_aborting)
        return std::nullopt;
    const auto failure = std::make_tuple(d.m_lastCode, d.m_lastReply, d.m_lastLost);
    if (auto listed = d.sizeByListing(wire)) {
        d.m_lastCode = 0;
        d.m_lastReply.clear();
        d.m_error.clear();
        return listed;
    }
    std::tie(d.m_lastCode, d.m_lastReply, d.m_lastLost) = failure;
    return std::nullopt;
}

bool FtpClient::upload(const std::filesystem::path& local, const std::string& remote,
                       std::optional<std::uint64_t>& stored)
{
    return m_impl->store(local, remote, &stored);
}

Result<std::optional<std::uint64_t>> FtpClient::store(const std::filesystem::path& local, const std::string& remote)
{
    std::optional<std::uint64_t> stored;
    if (!upload(local, remote, stored))
        return m_impl->failure();
    return stored;
}

Result<std::optional<std::uint64_t>> FtpClient::fetch(const std::string& remote, const std::filesystem::path& local)
{
    std::optional<std::uint64_t> size;
    if (!download(remote, local, size))
        return m_impl->failure();
    return size;
}

Result<std::optional<std::uint64_t>> FtpClient::store(const std::filesystem::path& local, const std::string& remote,
                                                      std::uint64_t from)
{
    std::optional<std::uint64_t> stored;
    if (!m_impl->store(local, remote, &stored, from))
        return m_impl->failure();
    return stored;
}

Result<std::optional<std::uint64_t>> FtpClient::fetch(const std::string& remote, const std::filesystem::path& local,
                                                      std::uint64_t from)
{
    std::optional<std::uint64_t> size;
    if (!download(remote, local, size, from))
        return m_impl->failure();
    return size;
}

Result<void> FtpClient::rename(const std::string& from, const std::string& to)
{
    return m_impl->outcome(renameFile(from, to));
}

Result<void> FtpClient::rename(const std::string& from, const std::string& to, std::int64_t secondsSince1970)
{
    // Until the session knows how this server takes a time, the first file
    // shows it, on its own request.
    if (m_impl->m_timeForm == Impl::TimeForm::Unknown && m_impl->writeTime(from, secondsSince1970))
        return m_impl->outcome(renameFile(from, to));
    if (!m_impl->m_connected)
        return m_impl->failure();
    return m_impl->outcome(renameFile(from, to, secondsSince1970));
}

Result<void> FtpClient::remove(const std::string& name)
{
    return m_impl->outcome(deleteFile(name));
}

Result<std::uint64_t> FtpClient::size(const std::string& name)
{
    if (auto size = measure(name))
        return *size;
    return m_impl->failure();
}

} // namespace lumora::ftp
