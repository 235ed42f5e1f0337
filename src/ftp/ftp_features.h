#pragma once

// What a server offers beyond plain FTP, read from its FEAT reply, and the
// replies of the commands that use it: digests, file times, restarts. Plain
// text work, kept apart from the session so that it can be tested alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/ftp_client.h"

namespace lumora::ftp {

struct FeatureReading {
    FtpFeatures features;
    // features.hash is asked by HASH (else by its X command, XSHA256 and kin).
    bool hashByHash = false;
    // HASH's current algorithm, the one FEAT stars; another needs OPTS HASH first.
    std::optional<HashAlgorithm> hashSelected;
    bool mfmt = false;
    bool utf8 = false;     // names may travel in UTF-8
    bool mlsd = false;     // MLSD and MLST
    bool answered = false; // a FEAT reply came at all
};

// Reads the lines of a FEAT reply (the whole reply, its "211-" and "211 " lines
// among them; lines before it are passed over).
FeatureReading readFeatReply(const std::vector<std::string>& lines);

// The digest in a reply to HASH ("213 SHA-256 0-49 <hex> <name>") or an X
// command ("250 <hex>", "213 <hex>"): the first token of the right number of hex
// digits after the code, in lowercase. Empty when there is none.
std::optional<std::string> digestInReply(std::string_view reply, HashAlgorithm algorithm);

// Seconds since 1970, UTC, as FTP writes a time: "YYYYMMDDHHMMSS".
std::string ftpTime(std::int64_t secondsSince1970);
// The time at the start of `text` ("YYYYMMDDHHMMSS", any ".fff" after it
// dropped); empty when it is no such time.
std::optional<std::int64_t> parseFtpTime(std::string_view text);
// The time in an answer to MDTM ("213 20261213190300"); empty when it holds none.
std::optional<std::int64_t> timeInMdtmReply(std::string_view reply);
// The "modify" fact of the entry in an answer to MLST; empty when it has none.
std::optional<std::int64_t> timeInMlstReply(const std::vector<std::string>& lines);

} // namespace lumora::ftp
