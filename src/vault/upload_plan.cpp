/*
 * Decides, before an upload run, which server copies must not be overwritten without asking and
 * whether local files may be offered for deletion afterwards. planUpload indexes the remote
 * listing by name, flags local files whose server copy is worth keeping, and builds one question
 * naming them. It then withholds deletion for text-mode runs or for folders other than the record
 * folder. filesToUpload, offerableForDeletion and noDeletionMessage only read the finished plan.
 */
#include "vault/upload_plan.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "platform/win_path.h"
#include "vault/named_list.h"

namespace lumora::vault {
namespace {

// The questions and messages, in the manner of the program's own.
const char* const kKeepQuestion = "网上的以下文件比本机的大或者更新,上传会用本机的文件替换它们,可能丢失聊天记录:";
const char* const kKeepQuestionEnd = "是否保留网上的这些文件(不上传它们)?推荐保留,先下载记录再上传.";
const char* const kUploaded = "成功上传.";
const char* const kOutsideRecordFolder = "上传的文件不在当前号码的聊天记录文件夹中(";
const char* const kOutsideRecordFolderEnd = "),本地文件没有删除.";
const char* const kAsciiNotChecked =
    "用文本(ASCII)方式上传的文件无法核对是否完整,本地聊天记录没有删除.请用二进制(Binary)方式上传后再删除.";

std::string recordFolderOf(const std::string& oicqpath, const std::string& qqnumber)
{
    return platform::joinWindowsPath(platform::tidyWindowsFolder(oicqpath), qqnumber);
}

// A larger server copy is always kept, and one of equal size or without a listed time never is.
// Otherwise it must be newer by more than the slack. For example, with a LIST date, local 1000 and
// remote 87721, the threshold is 1000+86520=87520, so the copy is kept; at remote 87000 it is not.
bool worthKeeping(const LocalRecord& local, const RemoteRecord& remote)
{
    if (remote.size > local.size)
        return true;
    // The same size and a later time is this file as stored before; nothing to lose.
    if (remote.size == local.size || !remote.modified)
        return false;
    const std::int64_t slack = remote.modifiedExact ? kExactSlack : kListDateSlack;
    return *remote.modified > local.modified + slack;
}

} // namespace

UploadPlan planUpload(const UploadPlanInput& input)
{
    UploadPlan plan;
    // Holds pointers into input.remote, which outlives this call; emplace keeps the first record
    // when a name repeats.
    std::map<std::string, const RemoteRecord*> remote;
    for (const auto& record : input.remote)
        remote.emplace(record.name, &record);
    for (const auto& local : input.local) {
        const auto found = remote.find(local.name);
        if (found != remote.end() && worthKeeping(local, *found->second))
            plan.worthKeeping.push_back(local.name);
    }
    if (!plan.worthKeeping.empty()) {
        plan.keepQuestion = namedList(kKeepQuestion, plan.worthKeeping) + "\n" + kKeepQuestionEnd;
    }

    // Text mode is tested first, so its reason wins even when the folder is also wrong.
    if (!input.binary) {
        plan.deletionAllowed = false;
        plan.noDeletionReason = kAsciiNotChecked;
    } else if (input.qqnumber.empty() || !isRecordFolder(input.localFolder, input.oicqpath, input.qqnumber)) {
        plan.deletionAllowed = false;
        plan.noDeletionReason = std::string(kOutsideRecordFolder) + recordFolderOf(input.oicqpath, input.qqnumber) +
                                kOutsideRecordFolderEnd;
    }
    return plan;
}

std::vector<std::string> filesToUpload(const UploadPlanInput& input, const UploadPlan& plan, bool keepServerCopies)
{
    std::vector<std::string> files;
    for (const auto& local : input.local) {
        // A linear search over worthKeeping for each local file.
        const bool kept = keepServerCopies && std::find(plan.worthKeeping.begin(), plan.worthKeeping.end(),
                                                        local.name) != plan.worthKeeping.end();
        if (!kept)
            files.push_back(local.name);
    }
    return files;
}

std::vector<std::string> offerableForDeletion(const UploadPlan& plan, const std::vector<std::string>& stored)
{
    if (!plan.deletionAllowed)
        return {};
    return stored;
}

std::string noDeletionMessage(const UploadPlan& plan, bool everyFileStored)
{
    // When not every file was stored, only the reason is shown.
    return (everyFileStored ? std::string(kUploaded) : std::string()) + plan.noDeletionReason;
}

bool isRecordFolder(const std::string& folder, const std::string& oicqpath, const std::string& qqnumber)
{
    // Empty parts never match, so a bare joined path is not taken for a record folder.
    if (qqnumber.empty() || oicqpath.empty())
        return false;
    return platform::sameWindowsFolder(folder, recordFolderOf(oicqpath, qqnumber));
}

std::int64_t secondsSince1970(std::filesystem::file_time_type time)
{
    // Converts the file clock to the system clock, which counts from 1970 UTC.
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

} // namespace lumora::vault
