// The verbs of a repeat visit: a file's digest as the server computes it, its
// time read and set, so that a file the server already holds unchanged need not
// travel again. Each goes as quoted commands on a request without a transfer,
// in the current folder; a refusal leaves the session as it was.
#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ftp/ftp_features.h"
#include "ftp/ftp_hash.h"
#include "ftp/ftp_names.h"
#include "ftp/ftp_reply.h"
#include "ftp/ftp_session.h"

namespace lumora::ftp {
namespace {

// Only 2xx replies count as accepted: a 213 to MDTM passes, while any 1xx, 3xx, 4xx or 5xx, such
// as a 550 refusal, does not.
bool accepted(const FtpReply& reply)
{
    return reply.code >= 200 && reply.code < 300;
}

} // namespace

// Runs the commands after a request that moves no data in the current folder, and hands back
// exactly one reply per command, in order. `replies` is cleared first and stays empty whenever
// this returns false. A refused command still leaves the request a success, so callers must check
// each reply themselves.
bool FtpClient::Impl::ask(const std::vector<std::string>& commands, const std::string& what,
                          std::vector<FtpReply>& replies)
{
    replies.clear();
    prepare(folderUrl(m_folder));
    curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
    // The star keeps a refusal from failing the request: the replies tell.
    CommandList list;
    for (const auto& command : commands)
        list.add("*" + command);
    curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, list.get());
    const auto result = run();
    curl_easy_setopt(m_easy, CURLOPT_POSTQUOTE, nullptr);
    if (!finish(result, what))
        return false;
    FtpReplyReader reader;
    for (const auto& line : m_replies)
        reader.add(line + "\r\n");
    std::vector<FtpReply> all;
    while (auto reply = reader.next())
        all.push_back(std::move(*reply));
    // The commands' replies are taken from the tail of everything parsed; with two commands and
    // seven replies, the sixth and seventh are kept. Fewer replies than commands, or a reply the
    // reader could not parse, leaves nothing to match, and this ends as a weird server reply.
    if (reader.broken() || all.size() < commands.size()) {
        std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "%s", "the server's replies do not fit the commands");
        return finish(CURLE_WEIRD_SERVER_REPLY, what);
    }
    replies.assign(all.end() - static_cast<std::ptrdiff_t>(commands.size()), all.end());
    return true;
}

// Records `text` as the failure's detail and reports it through finish as a refused quote command.
// It always returns false, so callers can return it directly.
bool FtpClient::Impl::refuse(const std::string& what, const std::string& text)
{
    std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "%s", text.c_str());
    finish(CURLE_QUOTE_ERROR, what);
    return false;
}

// Asks for a file's digest in the one algorithm the server's features name. Where the server takes
// a generic HASH, OPTS HASH goes first only while another algorithm is selected. An accepted OPTS
// is remembered, so the next file sends HASH alone; otherwise the algorithm's own command is sent.
bool FtpClient::Impl::digest(const std::string& name, FileHash& hash)
{
    Operation operation(*this);
    std::string wire;
    if (!operation || !ready() || !plainName(name, wire))
        return false;
    const std::string what = "Cannot read the digest of \"" + name + "\"";
    const auto algorithm = m_extras.features.hash;
    if (!algorithm) {
        m_error = what + ": the server computes no digests.";
        return false;
    }
    std::vector<std::string> commands;
    const bool choose = m_extras.hashByHash && m_extras.hashSelected != algorithm;
    if (choose)
        commands.push_back("OPTS HASH " + std::string(hashName(*algorithm)));
    commands.push_back(m_extras.hashByHash ? "HASH " + wire : std::string(hashCommand(*algorithm)) + " " + wire);
    std::vector<FtpReply> replies;
    if (!ask(commands, what, replies))
        return false;
    // With OPTS sent, the front reply answers it and the back one carries the digest. The
    // selection is kept even if the digest is then refused.
    if (choose) {
        if (!accepted(replies.front()))
            return refuse(what, "the server would not compute " + std::string(hashName(*algorithm)));
        m_extras.hashSelected = algorithm;
    }
    if (!accepted(replies.back()))
        return refuse(what, "the server refused");
    auto hex = digestInReply(replies.back().last(), *algorithm);
    if (!hex)
        return refuse(what, "the server's reply holds no " + std::string(hashName(*algorithm)) + " digest");
    hash = {*algorithm, std::move(*hex)};
    return true;
}

bool FtpClient::Impl::readTime(const std::string& name, std::int64_t& seconds)
{
    Operation operation(*this);
    std::string wire;
    if (!operation || !ready() || !plainName(name, wire))
        return false;
    const std::string what = "Cannot read the time of \"" + name + "\"";
    std::vector<FtpReply> replies;
    if (!ask({"MDTM " + wire}, what, replies))
        return false;
    // With one command, the back reply is MDTM's own. A refused MDTM still reaches this point,
    // because ask keeps a refusal from failing the request.
    if (auto time = timeInMdtmReply(replies.back().last())) {
        seconds = *time;
        return true;
    }
    if (m_mlsd) {
        // MDTM refused: the file's entry says it too.
        if (!ask({"MLST " + wire}, what, replies))
            return false;
        if (accepted(replies.back())) {
            if (auto time = timeInMlstReply(replies.back().lines)) {
                seconds = *time;
                return true;
            }
        }
    }
    return refuse(what, "the server does not tell the time");
}

// Tries one way of setting a time. It returns true only when the server accepted it and, for MDTM
// with `verify`, the time read back equals `seconds`. `lost` is set only when the request itself
// failed, which tells writeTime to stop instead of trying the next form. Unknown and None send
// nothing and return false.
bool FtpClient::Impl::tryTimeForm(TimeForm form, const std::string& wire, std::int64_t seconds, bool verify,
                                  const std::string& what, bool& lost)
{
    lost = false;
    const std::string time = ftpTime(seconds);
    std::vector<std::string> commands;
    switch (form) {
    case TimeForm::Mfmt: commands = {"MFMT " + time + " " + wire}; break;
    case TimeForm::Mdtm:
        // Some servers take a two-argument MDTM for a query of a file named
        // by both: only the time read back tells.
        commands = {"MDTM " + time + " " + wire};
        if (verify)
            commands.push_back("MDTM " + wire);
        break;
    case TimeForm::SiteUtime: commands = {"SITE UTIME " + wire + " " + time + " " + time + " " + time + " UTC"}; break;
    case TimeForm::Unknown:
    case TimeForm::None: return false;
    }
    std::vector<FtpReply> replies;
    if (!ask(commands, what, replies)) {
        lost = true;
        return false;
    }
    if (!accepted(replies.front()))
        return false;
    if (form == TimeForm::Mdtm && verify)
        return timeInMdtmReply(replies.back().last()) == seconds;
    return true;
}

// Builds the same set-time command as tryTimeForm for the form this session has settled on, with
// no read-back. It is empty while the form is Unknown or None, and renameFile then sends no time.
std::string FtpClient::Impl::timeCommand(const std::string& wire, std::int64_t seconds) const
{
    const std::string time = ftpTime(seconds);
    switch (m_timeForm) {
    case TimeForm::Mfmt: return "MFMT " + time + " " + wire;
    case TimeForm::Mdtm: return "MDTM " + time + " " + wire;
    case TimeForm::SiteUtime: return "SITE UTIME " + wire + " " + time + " " + time + " " + time + " UTC";
    case TimeForm::Unknown:
    case TimeForm::None: break;
    }
    return {};
}

// Sets a file's time. Once a form has worked, it is the only one tried, and without read-back.
// Before that, the forms are tried in order, MFMT first only where the server offers it. The first
// accepted form is kept for the session, with setsTimes turned on.
bool FtpClient::Impl::writeTime(const std::string& name, std::int64_t seconds)
{
    Operation operation(*this);
    std::string wire;
    if (!operation || !ready() || !plainName(name, wire))
        return false;
    const std::string what = "Cannot set the time of \"" + name + "\"";
    if (m_timeForm == TimeForm::None) {
        m_error = what + ": the server sets no file times.";
        return false;
    }
    std::vector<TimeForm> forms;
    if (m_timeForm != TimeForm::Unknown)
        forms = {m_timeForm};
    else if (m_extras.mfmt)
        forms = {TimeForm::Mfmt, TimeForm::Mdtm, TimeForm::SiteUtime};
    else
        forms = {TimeForm::Mdtm, TimeForm::SiteUtime};
    for (auto form : forms) {
        bool lost = false;
        if (tryTimeForm(form, wire, seconds, m_timeForm == TimeForm::Unknown, what, lost)) {
            m_timeForm = form;
            m_extras.features.setsTimes = true;
            return true;
        }
        if (lost)
            return false;
    }
    refuse(what, "the server did not take the time");
    // The refusal's message is saved before a plain MDTM checks that the file has a readable time.
    // Only then does the session record None, so a missing file does not switch times off. The
    // message is restored unless the check lost the connection, in which case the check's own
    // error stays.
    if (m_timeForm == TimeForm::Unknown && m_connected) {
        // Every form refused for a file the server has: it sets no times, and
        // later files need not ask again.
        const auto error = m_error;
        std::vector<FtpReply> replies;
        if (ask({"MDTM " + wire}, what, replies) && timeInMdtmReply(replies.back().last()))
            m_timeForm = TimeForm::None;
        if (m_connected)
            m_error = error;
    }
    return false;
}

// The features include setsTimes, which writeTime turns on once a form is accepted.
const FtpFeatures& FtpClient::features() const
{
    return m_impl->m_extras.features;
}

Result<FileHash> FtpClient::hash(const std::string& name)
{
    FileHash hash;
    if (!m_impl->digest(name, hash))
        return m_impl->failure();
    return hash;
}

Result<std::int64_t> FtpClient::modified(const std::string& name)
{
    std::int64_t seconds = 0;
    if (!m_impl->readTime(name, seconds))
        return m_impl->failure();
    return seconds;
}

// Reads many files' times in batches of 64, each batch its own operation; 130 names go as 64, 64
// and 2. A name that fails plainName, or a batch that fails, ends the whole call with that failure
// and drops the times already read. Each reply adds one entry in reply order, empty where MDTM was
// refused or gave no readable time.
Result<std::vector<std::optional<std::int64_t>>> FtpClient::modified(const std::vector<std::string>& names)
{
    auto& d = *m_impl;
    // Batches small enough that their replies never wait long behind each other.
    constexpr std::size_t kBatch = 64;
    std::vector<std::optional<std::int64_t>> times;
    times.reserve(names.size());
    for (std::size_t at = 0; at < names.size(); at += kBatch) {
        Impl::Operation operation(d);
        if (!operation || !d.ready())
            return d.failure();
        std::vector<std::string> commands;
        for (std::size_t i = at; i < std::min(names.size(), at + kBatch); ++i) {
            std::string wire;
            if (!d.plainName(names[i], wire))
                return d.failure();
            commands.push_back("MDTM " + wire);
        }
        const std::string what = "Cannot read the times of the files";
        std::vector<FtpReply> replies;
        bool asked;
        if (d.ownPathUsable()) {
            d.ownBegin(0);
            asked = d.ownFinish(d.m_path.ask(commands, replies), CURLE_QUOTE_ERROR, what);
        } else {
            asked = d.ask(commands, what, replies);
        }
        if (!asked)
            return d.failure();
        for (const auto& reply : replies)
            times.push_back(accepted(reply) ? timeInMdtmReply(reply.last()) : std::nullopt);
    }
    return times;
}

Result<void> FtpClient::setModified(const std::string& name, std::int64_t secondsSince1970)
{
    return m_impl->outcome(m_impl->writeTime(name, secondsSince1970));
}

} // namespace lumora::ftp
