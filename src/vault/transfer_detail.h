#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "vault/transfer.h"

// What the parts of a transfer session share: the texts they show and the
// scopes that mark a run.
namespace lumora::vault::detail {

inline constexpr const char* kNote = "Note";

// Our own texts, in the manner of the program's own (transfer.h).
inline constexpr const char* kAskDeleteStored =
    "其余文件已成功上传.是否删除已上传的本地聊天记录,推荐删除,防止别人偷看聊天记录和盗取密码!";
inline constexpr const char* kNotUploaded = "以下文件没有上传成功,本地文件保留:";
inline constexpr const char* kChangedNotDeleted = "以下文件上传后有改动,没有删除,请重新上传:";
inline constexpr const char* kNotDownloaded = "以下文件没有下载成功,本地原有的文件没有改动:";
inline constexpr const char* kUnsafeNames = "以下网上文件的名字不能作为本地文件名,没有下载:";
inline constexpr const char* kRemoteFolderUnusable = "无法建立或进入网上的聊天记录文件夹,上传已停止!";
inline constexpr const char* kRemoteFolderUnenterable = "无法进入网上的聊天记录文件夹,下载已停止!";
inline constexpr const char* kLocalFolderUnusable = "无法建立或进入本地聊天记录文件夹,下载已停止!";
inline constexpr const char* kDownloadIncomplete = "下载没有全部完成!";
inline constexpr const char* kRemoteListFailed = "无法读取网上的文件列表!";
inline constexpr const char* kLocalUnreadable = "本地文件无法读取";
inline constexpr const char* kLocalUnwritable = "本地文件无法写入";
inline constexpr const char* kSizeDiffers = "传送后的大小与原文件不符";
inline constexpr const char* kUnreadListing = "网上文件列表中的以下几行无法识别,其中的文件可能没有下载:";

// "name: why it failed", or the name alone when nobody said why.
std::string withReason(const std::string& name, const std::string& reason);

// Counts of CR and LF bytes, for the size an ASCII transfer may turn a file into.
std::pair<std::uint64_t, std::uint64_t> lineEnds(const std::filesystem::path& file);

// Marks a run of the session from start to end, however it ends.
class RunScope {
public:
    RunScope(bool& running, TransferView& view) : m_running(running), m_view(view)
    {
        m_running = true;
        m_view.running(true);
    }
    ~RunScope()
    {
        m_running = false;
        m_view.running(false);
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    bool& m_running;
    TransferView& m_view;
};

class BusyScope {
public:
    explicit BusyScope(TransferView& view) : m_view(view) { m_view.busy(true); }
    ~BusyScope() { m_view.busy(false); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    TransferView& m_view;
};

} // namespace lumora::vault::detail
