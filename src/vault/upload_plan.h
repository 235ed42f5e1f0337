#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What an upload run may do with the user's files, decided before it starts:
// which server copies are worth more than the local ones and need the user's
// word before they are replaced, and whether any local file may be offered for
// deletion afterwards. Plain decisions over what the panes list; the run asks
// and transfers.
namespace lumora::vault {

// A file of the local pane as the run finds it.
struct LocalRecord {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified = 0; // seconds since 1970, UTC
};

// A file of the remote pane as its listing gives it.
struct RemoteRecord {
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified; // seconds since 1970, when the listing tells
    bool modifiedExact = false;           // UTC to the second (MLSD), not a LIST date
};

struct UploadPlanInput {
    std::vector<LocalRecord> local;   // the files to upload, in the pane's order
    std::vector<RemoteRecord> remote; // the files of the remote folder they go into
    std::string localFolder;          // Windows path of the local pane
    std::string oicqpath;             // the installation folder
    std::string qqnumber;             // the chosen number: its records lie in oicqpath\qqnumber
    bool binary = true;               // the transfer mode of the run
};

struct UploadPlan {
    // Files whose server copy is larger than the local file, or newer with
    // another size: replacing them could lose a longer history. Local order.
    std::vector<std::string> worthKeeping;
    // The question naming them, Yes keeping the server's copies; empty when
    // there are none.
    std::string keepQuestion;
    // Whether any local file may be offered for deletion after the run, and why
    // not when not.
    bool deletionAllowed = true;
    std::string noDeletionReason;
};

// How much later than the local file a server copy must be to count as newer:
// a few seconds for exact times, a day and a little more for a LIST date, whose
// zone is unknown.
inline constexpr std::int64_t kExactSlack = 2;
inline constexpr std::int64_t kListDateSlack = 86400 + 120;

UploadPlan planUpload(const UploadPlanInput& input);

// The files the run uploads, in the pane's order: all of them, but those worth
// keeping when the user chose to keep the server's copies.
std::vector<std::string> filesToUpload(const UploadPlanInput& input, const UploadPlan& plan, bool keepServerCopies);

// Of the files a run stored and verified, those that may be offered for
// deletion: none when the plan allows no deletion, and only ones the run
// uploaded (never a file kept on the server).
std::vector<std::string> offerableForDeletion(const UploadPlan& plan, const std::vector<std::string>& stored);

// What the user reads after a run that may delete nothing: "成功上传." when every
// file was stored, then the reason.
std::string noDeletionMessage(const UploadPlan& plan, bool everyFileStored);

// Whether a Windows folder is the user's record folder oicqpath\qqnumber (letter
// case and a trailing backslash aside).
bool isRecordFolder(const std::string& folder, const std::string& oicqpath, const std::string& qqnumber);

// A local file's time in seconds since 1970, UTC.
std::int64_t secondsSince1970(std::filesystem::file_time_type time);

} // namespace lumora::vault
