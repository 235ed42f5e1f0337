/*
 * Runs the leave-this-machine sequence. run puts a LeavingView in front of the relay's view, moves
 * the session's local pane to the number's record folder and uploads it, collecting what the
 * upload says instead of showing it. finish then requires an empty record folder and a confirmed
 * deletion, takes the number out of the login wizard's list and deletes the saved address files,
 * each step only after the one before it succeeded. A failure returns Failed with kNotDone and the
 * collected text as reason; an aborted session returns a default outcome, which is Stopped.
 */
#include "shell/leave_machine.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "loginlist/oicq_config.h"
#include "platform/file_system.h"
#include "platform/win_path.h"
#include "vault/address_store.h"
#include "vault/certificate_store.h"
#include "vault/upload_plan.h"

namespace fs = std::filesystem;

namespace lumora::shell {
namespace {

// Lists in a message stop after this many names, so that the box still fits the
// screen and its button can be reached.
constexpr std::size_t kMostNames = 20;

const char* const kSaving = "离开本机:正在保存聊天记录...";
const char* const kForgetting = "离开本机:正在去除号码和FTP地址...";
const char* const kNotDone = "离开本机没有完成,号码和保存的FTP地址都保留着,可以再试一次.";
const char* const kRecordsLeft = "以下聊天记录仍在本机(没有保存成功或没有删除):";
const char* const kNotAllStored = "聊天记录没有全部保存到FTP空间.";
const char* const kNoRecordFolder = "无法进入本机的聊天记录文件夹:";
const char* const kAddressNotForgotten = "离开本机没有完成:号码已从OICQ登录向导中去除,但保存的FTP地址没有删除,"
                                         "请再试一次或手动删除:";

// The heading, then one name per line up to kMostNames, then a count of the rest: 23 names give 20
// lines plus a line counting 3 more. An empty heading leaves a leading newline.
std::string namedList(const std::string& heading, const std::vector<std::string>& names)
{
    std::string text = heading;
    for (std::size_t i = 0; i < names.size() && i < kMostNames; ++i)
        text += "\n" + names[i];
    if (names.size() > kMostNames)
        text += "\n以及另外" + std::to_string(names.size() - kMostNames) + "个";
    return text;
}

std::string joined(const std::vector<std::string>& said)
{
    std::string text;
    for (const auto& entry : said)
        text += (text.empty() ? "" : "\n\n") + entry;
    return text;
}

// The text opens with kNotDone and a blank line, so every failure says that the number and the
// address were kept.
LeaveOutcome failed(const std::string& what, const std::string& reason)
{
    return {LeaveOutcome::Result::Failed, std::string(kNotDone) + "\n\n" + what, reason};
}

} // namespace

std::string leaveQuestion(const std::string& number)
{
    return "离开本机:将对号码" + number +
           "依次做以下几件事:\n"
           "1.把聊天记录保存到FTP空间,逐个核对;\n"
           "2.删除本机上已核对的聊天记录;\n"
           "3.从OICQ登录向导中去除这个号码;\n"
           "4.删除保存的FTP地址(ftp.txt和ftpcert.txt);\n"
           "5.结束本程序.\n"
           "任何一步失败都会停下,号码和FTP地址保留.是否继续?";
}

// A missing, unreadable or unparsable file gives false, as does an address without host or
// password, or a program holding no ftppass.
bool leaveAddressSaved(const State& state)
{
    const auto bytes = platform::readFile(vault::ftpFile(state));
    const auto address = bytes ? vault::parseFtpFile(*bytes) : std::nullopt;
    return address && !address->host.empty() && !address->password.empty() && !state.ftppass.empty();
}

void LeavingView::showLocal(const std::string& folder, const std::vector<std::string>& directories,
                            const std::vector<std::string>& files)
{
    m_window.showLocal(folder, directories, files);
}

void LeavingView::showRemote(const std::string& folder, const std::vector<std::string>& directories,
                             const std::vector<std::string>& files)
{
    m_window.showRemote(folder, directories, files);
}

void LeavingView::setStatus(const std::string& text)
{
    // An empty status from the save shows kSaving instead of a blank line, so the window keeps
    // naming the step.
    m_window.setStatus(text.empty() ? kSaving : text);
}

// Kept for the sequence's last message; the icon and title are dropped.
void LeavingView::message(const std::string& text, vault::MessageIcon, const std::string&)
{
    m_said.push_back(text);
}

void LeavingView::explain(const std::string& text, const std::string& reason, vault::MessageIcon, const std::string&)
{
    m_said.push_back(reason.empty() ? text : text + "\n" + reason);
}

bool LeavingView::ask(const std::string& text, vault::MessageIcon icon, const std::string& title)
{
    // The deletion question is answered Yes unseen, and the answer is remembered: run passes it to
    // finish as allStored.
    if (text == vault::kAskDelete) {
        m_deletionConfirmed = true;
        return true;
    }
    // Once files have started to move, any other question is answered No without showing it;
    // before that it reaches the user.
    if (m_filesMoving)
        return false;
    return m_window.ask(text, icon, title);
}

void LeavingView::busy(bool on)
{
    m_window.busy(on);
}

void LeavingView::transferring(bool on)
{
    // Only ever set: a later transferring(false) leaves the flag on.
    if (on)
        m_filesMoving = true;
    m_window.transferring(on);
}

void LeavingView::running(bool on)
{
    m_window.running(on);
}

void LeavingView::progress(const vault::TransferProgress& progress)
{
    m_filesMoving = true;
    m_window.progress(progress);
}

std::string LeaveMachine::recordFolder() const
{
    return platform::joinWindowsPath(platform::tidyWindowsFolder(m_state.oicqpath), m_state.qqnumber);
}

std::vector<std::string> LeaveMachine::recordsLeft() const
{
    std::vector<std::string> left;
    // No number, a path with no host form or an unlistable folder all give an empty list, which
    // finish reads as nothing left.
    const auto host = m_state.qqnumber.empty() ? std::nullopt : platform::hostPath(recordFolder());
    const auto entries = host ? platform::listDirectory(*host) : std::nullopt;
    if (!entries)
        return left;
    // Hidden, system and folder entries are not counted, so a subfolder alone does not stop the
    // sequence.
    for (const auto& entry : *entries)
        if (!(entry.attributes & (platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory)))
            left.push_back(entry.name);
    return left;
}

LeaveOutcome LeaveMachine::run(vault::TransferSession& session, vault::ViewRelay& relay)
{
    LeavingView leaving(relay.base());
    std::size_t saved = 0;
    {
        // The LeavingView hears the session's reports only while front lives; after this block
        // they reach the window's view again.
        vault::ViewRelay::Front front(relay, leaving);
        relay.base().setStatus(kSaving);
        // The records go from their own folder, wherever the pane was moved to.
        const std::string folder = recordFolder();
        // The pane is moved only when it is elsewhere, and checked again since entering can fail.
        if (!vault::isRecordFolder(session.localFolder(), m_state.oicqpath, m_state.qqnumber))
            session.enterLocalFolder(folder);
        if (session.aborted())
            return {};
        if (!vault::isRecordFolder(session.localFolder(), m_state.oicqpath, m_state.qqnumber)) {
            relay.base().setStatus("");
            return failed(kNoRecordFolder + folder, joined(leaving.said()));
        }
        // Counts the files the local pane lists before the upload, for the last message.
        saved = session.local().files.size();
        session.upload();
    }
    if (session.aborted())
        return {};
    relay.base().setStatus(kForgetting);
    LeaveOutcome outcome = finish(leaving.deletionConfirmed(), recordsLeft(), leaving.said(), saved);
    relay.base().setStatus("");
    return outcome;
}

LeaveOutcome LeaveMachine::finish(bool allStored, const std::vector<std::string>& left,
                                  const std::vector<std::string>& said, std::size_t saved)
{
    const std::string reason = joined(said);
    if (!left.empty())
        return failed(namedList(kRecordsLeft, left), reason);
    if (!allStored)
        return failed(kNotAllStored, reason);
    std::string why;
    // The number goes before the address, so a failure here keeps both for another try.
    if (!removeNumber(why))
        return failed(why, reason);
    if (!forgetAddress(why))
        return {LeaveOutcome::Result::Failed, kAddressNotForgotten + ("\n" + why), reason};
    return {LeaveOutcome::Result::Done,
            "离开本机完成:\n聊天记录已保存到FTP空间并核对无误(" + std::to_string(saved) +
                "个文件),本机的聊天记录已删除;\n号码" + m_state.qqnumber +
                "已从OICQ登录向导中去除;\n保存的FTP地址已删除.\n程序现在结束.",
            {}};
}

bool LeaveMachine::removeNumber(std::string& why)
{
    // Used only to test existence and to name the file in messages; the list itself is read from
    // the "dat" subfolder.
    const std::string file = loginlist::configFileOf(platform::tidyWindowsFolder(m_state.oicqpath));
    // A path that leads nowhere holds no login wizard, and no number to take out.
    const auto host = platform::hostPath(file);
    std::error_code ec;
    if (!host)
        return true;
    const auto status = fs::symlink_status(*host, ec);
    // No file counts as success; a status error other than not-found goes on to the read, which
    // then reports failure.
    if (!fs::exists(status) && (!ec || ec == std::errc::no_such_file_or_directory))
        return true;
    const loginlist::Reading reading =
        loginlist::readNumberList(platform::joinWindowsPath(platform::tidyWindowsFolder(m_state.oicqpath), "dat"));
    if (!reading.fileRead || !reading.slots) {
        why = "无法读取OICQ登录向导的文件:" + file;
        return false;
    }
    std::vector<std::string> remaining;
    bool found = false;
    // Every slot equal to the number is dropped, duplicates included; the list is rewritten only
    // when one was found.
    for (const auto& slot : *reading.slots) {
        if (slot == m_state.qqnumber)
            found = true;
        else
            remaining.push_back(slot);
    }
    if (found && !loginlist::writeNumberList(platform::tidyWindowsFolder(m_state.oicqpath), remaining)) {
        why = "无法改写OICQ登录向导的文件:" + file;
        return false;
    }
    return true;
}

bool LeaveMachine::forgetAddress(std::string& why)
{
    std::vector<std::string> kept;
    // The trusted keys name the user's host too: the user's own file, and the
    // one older versions of the program kept beside it.
    std::vector<fs::path> files{vault::ftpFile(m_state), m_state.appDir / "ftpcert.txt"};
    if (const auto trust = vault::certificateFile())
        files.push_back(*trust);
    for (const fs::path& file : files) {
        std::error_code ec;
        // A failed removal is ignored here: the existence test after it decides, and a missing
        // file passes.
        fs::remove(file, ec);
        if (fs::exists(fs::symlink_status(file, ec))) {
            const std::u8string name = file.u8string();
            kept.emplace_back(name.begin(), name.end());
        }
    }
    if (!kept.empty()) {
        // substr(1) drops the newline that the empty heading leaves in front.
        why = namedList("", kept).substr(1);
        return false;
    }
    // Nothing of the address stays in the program either.
    m_state.ftppass.clear();
    return true;
}

} // namespace lumora::shell
