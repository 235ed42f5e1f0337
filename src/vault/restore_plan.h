#pragma once

#include <string>
#include <vector>

#include "vault/upload_plan.h"

// What a restore may replace, decided before it starts: a local record that is
// larger than the server's copy, or newer with another size, may hold chat
// the server has never seen (an upload that was cut or never made). The user
// names what happens to those; unasked, they stay.
namespace lumora::vault {

struct RestorePlan {
    // Local records worth more than the server's copies, in the server's order.
    std::vector<std::string> worthKeeping;
    // The question naming them, Yes replacing them; empty when there are none.
    std::string replaceQuestion;
};

// `local`: the files of the record folder; `server`: the records the restore
// brings, each with the size and time of the copy it would bring.
RestorePlan planRestore(const std::vector<LocalRecord>& local, const std::vector<RemoteRecord>& server);

// Whether the restore brings this record: everything, but the local records
// worth keeping unless the user chose to replace them.
bool restores(const RestorePlan& plan, const std::string& record, bool replaceLocal);

} // namespace lumora::vault
