#include "vault/restore_plan.h"

#include <algorithm>
#include <map>

#include "vault/named_list.h"

namespace lumora::vault {
namespace {

// The question, in the manner of the program's own.
const char* const kReplaceQuestion = "本机的以下文件比网上的大或者更新,下载会用网上的文件替换它们,可能丢失聊天记录:";
const char* const kReplaceQuestionEnd = "是否用网上的文件替换它们?推荐不替换,先上传本机的记录再下载.";

bool worthKeeping(const LocalRecord& local, const RemoteRecord& server)
{
    if (local.size > server.size)
        return true;
    // The same size and an earlier server time is the copy this machine
    // restored or stored before; a server copy without a time cannot be
    // called older.
    if (local.size == server.size || !server.modified)
        return false;
    const std::int64_t slack = server.modifiedExact ? kExactSlack : kListDateSlack;
    return local.modified > *server.modified + slack;
}

} // namespace

RestorePlan planRestore(const std::vector<LocalRecord>& local, const std::vector<RemoteRecord>& server)
{
    RestorePlan plan;
    std::map<std::string, const LocalRecord*> here;
    for (const auto& record : local)
        here.emplace(record.name, &record);
    for (const auto& copy : server) {
        const auto found = here.find(copy.name);
        if (found != here.end() && worthKeeping(*found->second, copy))
            plan.worthKeeping.push_back(copy.name);
    }
    if (!plan.worthKeeping.empty())
        plan.replaceQuestion = namedList(kReplaceQuestion, plan.worthKeeping) + "\n" + kReplaceQuestionEnd;
    return plan;
}

bool restores(const RestorePlan& plan, const std::string& record, bool replaceLocal)
{
    return replaceLocal ||
           std::find(plan.worthKeeping.begin(), plan.worthKeeping.end(), record) == plan.worthKeeping.end();
}

} // namespace lumora::vault
