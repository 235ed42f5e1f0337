#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vault/upload_plan.h"

// The program's own temporary files, on the server and in the record folder,
// and which server file holds each record's newest whole copy.
//
// On the server every attempt at storing a record has a name of its own,
// "<record>.<attempt>-<size>.lumora-part", so that nothing a given-up
// connection still delivers can land on another attempt's copy. The size in
// the name is that of the whole file: a host that renames nothing keeps the
// copy under this name, and whoever lists the folder can tell a whole copy
// from a cut one. A verified copy that had to step aside (a host that will not
// rename onto an existing name) takes ".ready" before the suffix. An attempt
// in ASCII mode, whose size the server may count otherwise, carries no size.
// Older versions of the program named their copies "<record>.lumora-part" and,
// once verified, "<record>.ready.lumora-part".
namespace lumora::vault {

inline constexpr const char* kUploadSuffix = ".lumora-part";

std::string attemptName(const std::string& record, std::uint32_t attempt, std::optional<std::uint64_t> wholeSize);
// The name a verified attempt's copy takes to make room for the record.
std::string readyName(const std::string& attemptName);

struct UploadTemporary {
    std::string record;                     // the record it is a copy of
    std::optional<std::uint64_t> wholeSize; // the size of a whole copy, when the name tells
    bool ready = false;                     // verified by the run that stored it
};

// What a server name says when it is one of the program's temporaries.
std::optional<UploadTemporary> parseUploadTemporary(const std::string& name);
bool isUploadTemporary(const std::string& name);
// A temporary of this size is a whole copy of its record.
bool isWholeCopy(const UploadTemporary& temporary, std::uint64_t listedSize);

// A download's temporary file in the record folder: hidden by its leading dot
// where the host hides such names, and known by its name everywhere else.
std::string downloadTemporaryName(std::uint64_t number);
bool isDownloadTemporary(const std::string& name);

// A record as the server holds it.
struct ServerCopy {
    RemoteRecord record; // the record's own name; size and time of the copy
    std::string source;  // the file holding its newest whole copy
};

// A temporary on the server, as the listing shows it.
struct ServerTemporary {
    std::string name;
    bool whole = false;
};

struct ServerFolder {
    // Every record, in the order its first file was listed. A whole temporary
    // is newer than the record's own name, which keeps the old version until
    // the new one is verified and its temporaries are gone: the temporary holds
    // the record then (the newest by time when there are several).
    std::vector<ServerCopy> copies;
    // Each record's temporaries: all of them go once its own name holds a
    // verified copy.
    std::map<std::string, std::vector<ServerTemporary>> temporaries;
};

ServerFolder readServerFolder(const std::vector<RemoteRecord>& listed);

} // namespace lumora::vault
