/*
 * Makes and reads the names of the program's temporary files: server upload attempts ("<record>.<8
 * hex digits>[-<size>]" then kUploadSuffix, with ".ready" before the suffix once verified) and
 * local download temporaries (".~lumora-<number>.part"). parseUploadTemporary undoes attemptName
 * and readyName. readServerFolder runs it on each listed name to sort a listing into one
 * ServerCopy per record, plus every temporary of that record. It also picks which file holds each
 * record's newest whole copy. A name that ends in the suffix but carries no readable attempt still
 * parses, and its whole base is taken as the record.
 */
#include "vault/record_copies.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace lumora::vault {
namespace {

const std::string kReady = ".ready";
const std::string kDownloadPrefix = ".~lumora-";
const std::string kDownloadSuffix = ".part";
// attemptName prints the attempt with "%08x", so an attempt is always exactly eight lowercase hex
// digits; readAttempt accepts no other count.
constexpr std::size_t kAttemptDigits = 8;

bool allOf(std::string_view text, bool (*test)(char))
{
    // Empty text fails, so a bare "-" with no digits after it is not read as a size.
    return !text.empty() && std::all_of(text.begin(), text.end(), test);
}
bool isHex(char c)
{
    // Lowercase only, as "%08x" writes them; an attempt in uppercase reads as no attempt at all.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "<attempt>" or "<attempt>-<size>", as attemptName writes them.
bool readAttempt(std::string_view text, std::optional<std::uint64_t>& wholeSize)
{
    // substr returns fewer than eight characters when the text is shorter, hence the size check.
    // Example "0000001a-5120": attempt "0000001a", rest "-5120", wholeSize 5120.
    const std::string_view attempt = text.substr(0, kAttemptDigits);
    if (attempt.size() != kAttemptDigits || !allOf(attempt, isHex))
        return false;
    const std::string_view rest = text.substr(kAttemptDigits);
    if (rest.empty())
        return true;
    if (rest[0] != '-' || !allOf(rest.substr(1), isDigit))
        return false;
    std::uint64_t size = 0;
    // Digits alone can still overflow: a number above 2^64-1 makes from_chars fail and the name is
    // refused, with wholeSize left untouched.
    const auto [end, error] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), size);
    if (error != std::errc() || end != rest.data() + rest.size())
        return false;
    wholeSize = size;
    return true;
}

} // namespace

std::string attemptName(const std::string& record, std::uint32_t attempt, std::optional<std::uint64_t> wholeSize)
{
    char token[16];
    // Sixteen bytes hold the eight digits and the terminator. Record "a.db", attempt 26, size 5120
    // gives "a.db.0000001a-5120.lumora-part".
    std::snprintf(token, sizeof token, "%08x", static_cast<unsigned>(attempt));
    std::string name = record + "." + token;
    if (wholeSize)
        name.append("-").append(std::to_string(*wholeSize));
    return name + kUploadSuffix;
}

std::string readyName(const std::string& attemptName)
{
    const std::string suffix = kUploadSuffix;
    // Cuts kUploadSuffix off the end and puts ".ready" before it: "a.db.0000001a-5120.lumora-part"
    // becomes "a.db.0000001a-5120.ready.lumora-part".
    return attemptName.substr(0, attemptName.size() - suffix.size()) + kReady + suffix;
}

std::optional<UploadTemporary> parseUploadTemporary(const std::string& name)
{
    const std::string suffix = kUploadSuffix;
    // A name that is the suffix alone, with nothing before it, is no temporary.
    if (name.size() <= suffix.size() || !name.ends_with(suffix))
        return std::nullopt;
    std::string base = name.substr(0, name.size() - suffix.size());
    UploadTemporary temporary;
    // ".ready" is stripped only when something precedes it, so the base left over is never empty.
    if (base.size() > kReady.size() && base.ends_with(kReady)) {
        temporary.ready = true;
        base.resize(base.size() - kReady.size());
    }
    const auto dot = base.rfind('.');
    std::optional<std::uint64_t> size;
    // rfind takes the last dot, so a record name keeps its own dots: "a.db.0000001a" gives "a.db".
    // From "a.db.lumora-part", readAttempt("db") fails and the record is "a.db" with no size. dot
    // > 0 keeps a leading dot from leaving an empty record.
    if (dot != std::string::npos && dot > 0 && readAttempt(std::string_view(base).substr(dot + 1), size)) {
        temporary.record = base.substr(0, dot);
        temporary.wholeSize = size;
    } else {
        temporary.record = base; // an older version's name: no attempt, no size
    }
    return temporary;
}

bool isUploadTemporary(const std::string& name)
{
    return parseUploadTemporary(name).has_value();
}

bool isWholeCopy(const UploadTemporary& temporary, std::uint64_t listedSize)
{
    // With a size in the name, only a listing of exactly that size is a whole copy; without one,
    // only a ".ready" name counts.
    if (temporary.wholeSize)
        return listedSize == *temporary.wholeSize;
    return temporary.ready;
}

std::string downloadTemporaryName(std::uint64_t number)
{
    // Number 42 gives ".~lumora-42.part".
    return kDownloadPrefix + std::to_string(number) + kDownloadSuffix;
}

bool isDownloadTemporary(const std::string& name)
{
    // At least one character must stand between prefix and suffix, and all of them must be decimal
    // digits: only what downloadTemporaryName writes matches.
    if (name.size() <= kDownloadPrefix.size() + kDownloadSuffix.size() || !name.starts_with(kDownloadPrefix) ||
        !name.ends_with(kDownloadSuffix))
        return false;
    return allOf(std::string_view(name).substr(kDownloadPrefix.size(),
                                               name.size() - kDownloadPrefix.size() - kDownloadSuffix.size()),
                 isDigit);
}

ServerFolder readServerFolder(const std::vector<RemoteRecord>& listed)
{
    ServerFolder folder;
    std::map<std::string, std::size_t> index; // record -> its place in copies
    std::map<std::string, bool> fromOwnName;  // the copy chosen is the record's own file
    // Returns the record's entry and appends a fresh one the first time the record is seen, so
    // copies keep the order of first listing. The reference is used before the next call can grow
    // the vector.
    auto place = [&](const std::string& record) -> ServerCopy& {
        const auto [at, added] = index.emplace(record, folder.copies.size());
        if (added) {
            folder.copies.push_back({});
            folder.copies.back().record.name = record;
        }
        return folder.copies[at->second];
    };
    // Compares times when both copies have one and they differ; otherwise, with equal or missing
    // times, the larger size counts as newer.
    auto newer = [](const RemoteRecord& a, const RemoteRecord& b) {
        if (a.modified && b.modified && *a.modified != *b.modified)
            return *a.modified > *b.modified;
        return a.size > b.size;
    };

    for (const auto& file : listed) {
        const auto temporary = parseUploadTemporary(file.name);
        if (!temporary) {
            ServerCopy& copy = place(file.name);
            // The record's own name becomes the source only if nothing was chosen yet. A whole
            // temporary listed earlier keeps its place, and a duplicate own name keeps the first
            // one.
            if (copy.source.empty()) {
                copy.record = file;
                copy.source = file.name;
                fromOwnName[file.name] = true;
            }
            continue;
        }
        const bool whole = isWholeCopy(*temporary, file.size);
        // Every temporary is kept, whole or cut, so that all of them can be removed later.
        folder.temporaries[temporary->record].push_back({file.name, whole});
        if (!whole || temporary->record.empty())
            continue;
        ServerCopy& copy = place(temporary->record);
        RemoteRecord candidate = file;
        candidate.name = temporary->record;
        const bool own = fromOwnName[temporary->record];
        // A whole temporary always displaces a copy taken from the own name; between temporaries,
        // newer decides. Times 100 and 200 pick the 200 one; equal times with sizes 5120 and 4096
        // pick 5120.
        if (copy.source.empty() || own || newer(candidate, copy.record)) {
            copy.record = candidate;
            copy.source = file.name;
            // Cleared, so later temporaries of this record compete with this one by time and size
            // only.
            fromOwnName[temporary->record] = false;
        }
    }
    // A record seen only through temporaries that are all cut short has no copy.
    std::erase_if(folder.copies, [](const ServerCopy& copy) { return copy.source.empty(); });
    return folder;
}

} // namespace lumora::vault
