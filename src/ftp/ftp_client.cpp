// FtpClient's settings, its remote folder and its listing; the session itself
// is in ftp_session.h, the verbs on files in ftp_transfers.cpp.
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

// Every setter and verb reaches its state through m_impl, which exists from construction on.
FtpClient::FtpClient() : m_impl(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, because std::unique_ptr's deleter needs the
// complete type.
FtpClient::~FtpClient() = default;

void FtpClient::setHost(const std::string& host)
{
    m_impl->m_host = host;
}

const std::string& FtpClient::host() const
{
    return m_impl->m_host;
}

void FtpClient::setUserName(const std::string& user)
{
    m_impl->m_user = user;
}

void FtpClient::setPassword(const std::string& password)
{
    m_impl->m_password = password;
}

void FtpClient::setBinary(bool binary)
{
    m_impl->m_binary = binary;
}

bool FtpClient::binary() const
{
    return m_impl->m_binary;
}

// Copies settings only; the current folder, the connection and the features stay this client's
// own, and followFolder() is the separate step for the folder.
void FtpClient::copySettingsFrom(const FtpClient& other)
{
    auto& d = *m_impl;
    const auto& o = *other.m_impl;
    d.m_host = o.m_host;
    d.m_user = o.m_user;
    d.m_password = o.m_password;
    d.m_binary = o.m_binary;
    d.m_timeout = o.m_timeout;
    d.m_path.learnFrom(o.m_path);
    // Each further connection is held to what the first was: TLS where it was
    // seen, the key the user trusted, checked on each.
    d.m_trustedKey = o.m_trustedKey;
    d.m_tlsRequired = o.m_tlsRequired;
    d.m_allowTls13 = o.m_allowTls13;
}

void FtpClient::followFolder(const FtpClient& other)
{
    auto& d = *m_impl;
    const auto& o = *other.m_impl;
    // The folder is copied only when both sessions agree on absolute paths and on the entry path;
    // otherwise it stays as it was, without an error.
    if (d.m_absolutePaths != o.m_absolutePaths || d.m_entryPath != o.m_entryPath)
        return;
    d.m_folder = o.m_folder;
    d.m_folderText = o.m_folderText;
}

void FtpClient::shareLineWith(const FtpClient& other)
{
    // Takes the other client's stall line, so both clients count as moving while either one's
    // bytes move.
    m_impl->m_stall.useLine(other.m_impl->m_stall.line());
}

void FtpClient::setTimeout(std::chrono::milliseconds limit)
{
    m_impl->m_timeout = limit;
}

const std::string& FtpClient::remoteFolder() const
{
    return m_impl->m_folderText;
}

bool FtpClient::changeFolder(const std::string& name)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    if (!operation || !d.ready())
        return false;
    if (name.empty()) {
        d.m_error = "No folder name given.";
        return false;
    }
    std::string wire;
    if (!d.toWire(name, wire))
        return false;

    // Builds the target folder component by component from the name in its wire form. Example:
    // from [a, b], "../c/./d" gives [a, c, d]; with absolute paths, "/x" gives [x].
    auto target = d.m_folder;
    std::string_view rest = wire;
    if (rest.front() == '/' && d.m_absolutePaths)
        target.clear();
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        // ".." drops one component. At the top, or after another "..", a session without absolute
        // paths keeps it as a literal step up, and one with absolute paths ignores it.
        if (part == "..") {
            if (!target.empty() && target.back() != "..")
                target.pop_back();
            else if (!d.m_absolutePaths)
                target.emplace_back(part);
            continue;
        }
        target.emplace_back(part);
    }
    // The server must accept the target before the client moves there, so a refusal leaves
    // m_folder and m_folderText unchanged.
    if (!d.visit(target, {}, "Cannot change to folder \"" + name + "\""))
        return false;
    d.m_folder = std::move(target);
    d.m_folderText = d.describeFolder(d.m_folder);
    return true;
}

bool FtpClient::createFolder(const std::string& name)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    std::string wire;
    if (!operation || !d.ready() || !d.plainName(name, wire))
        return false;
    return d.visit(d.m_folder, {"MKD " + wire}, "Cannot make folder \"" + name + "\"");
}

bool FtpClient::readListing(FtpListing& out)
{
    auto& d = *m_impl;
    Impl::Operation operation(d);
    if (!operation || !d.ready())
        return false;
    d.prepare(d.folderUrl(d.m_folder));
    curl_easy_setopt(d.m_easy, CURLOPT_CUSTOMREQUEST, d.m_mlsd ? "MLSD" : "LIST");
    // libcurl may believe the server still in TYPE A after its last listing.
    CommandList ascii{"*TYPE A"};
    // The leading '*' lets libcurl go on when the server refuses TYPE A; the command is sent only
    // when m_path.typeChanged() holds.
    if (d.m_path.typeChanged())
        curl_easy_setopt(d.m_easy, CURLOPT_QUOTE, ascii.get());
    d.m_request.sink = Impl::Sink::Memory;
    d.m_listing.emplace(d.m_mlsd ? FtpListingFormat::Mlsd : FtpListingFormat::List);
    out = {};
    auto result = d.run();
    // Clears the custom request after the run, so later requests on the same handle do not send
    // MLSD or LIST again.
    curl_easy_setopt(d.m_easy, CURLOPT_CUSTOMREQUEST, nullptr);
    if (result == CURLE_OK)
        d.m_path.listingTypeSet();
    if (result == CURLE_OK && d.listingRefused()) {
        // libcurl takes a 450 to LIST for a folder without files; a folder
        // the server did not list may hold anything.
        result = CURLE_FTP_COULDNT_RETR_FILE;
        std::snprintf(d.m_errorBuffer, sizeof d.m_errorBuffer, "%s", "the server did not complete the listing");
    }
    // Moves the reader out and clears m_listing before finish(), so no later run feeds the same
    // reader.
    ListingReader listing = std::move(*d.m_listing);
    d.m_listing.reset();
    // Both must hold: the request's own outcome and the reader's check that the listing ended
    // properly.
    const bool complete = d.finish(result, "Cannot list " + d.m_folderText) && listing.finish();
    // kListingLimit is in bytes, and >> 20 shows it in MB; for example, 8388608 shows as 8. This
    // message replaces whatever error finish() set.
    if (listing.overLimit())
        d.m_error = "Cannot list " + d.m_folderText + ": the listing holds more than " +
                    std::to_string(kListingLimit >> 20) + " MB.";
    if (!complete || listing.overLimit())
        return false;
    for (const auto& line : listing.unknownLines())
        out.unreadLines.push_back(d.fromWire(line));
    for (auto& entry : listing.entries()) {
        if (!roundTrips(entry.name, d.m_utf8Names)) {
            // Its name read in this session's encoding would not find the
            // file again: told, never passed on garbled.
            out.unreadLines.push_back(d.fromWire(entry.name));
            continue;
        }
        entry.name = d.fromWire(entry.name);
        out.entries.push_back(std::move(entry));
    }
    return true;
}

void FtpClient::setProgressCallback(std::function<void(std::uint64_t, std::uint64_t)> callback)
{
    m_impl->m_progress = std::move(callback);
}

bool FtpClient::sendsCommandsTogether() const
{
    return m_impl->m_path.together();
}

void FtpClient::abort()
{
    // Sets the flag only while an operation runs; outside one nothing changes, so a stray abort
    // cannot fail the next verb.
    if (m_impl->m_busy)
        m_impl->m_aborting = true;
}

// The public verbs wrap the private ones, and m_impl turns a false into the Failure that the
// failed step recorded.
Result<void> FtpClient::enterFolder(const std::string& name)
{
    return m_impl->outcome(changeFolder(name));
}

Result<void> FtpClient::makeFolder(const std::string& name)
{
    return m_impl->outcome(createFolder(name));
}

Result<FtpListing> FtpClient::list()
{
    FtpListing listing;
    if (!readListing(listing))
        return m_impl->failure();
    return listing;
}

} // namespace lumora::ftp
