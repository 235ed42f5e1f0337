#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Directory listings as FTP servers send them, turned into entries.
namespace lumora::platform {

struct FtpEntry {
    std::string name;
    std::uint32_t attributes = 0; // 16: folder; 32: ordinary file
    std::uint64_t size = 0;
};

inline constexpr std::uint32_t kFtpFolder = 16;
inline constexpr std::uint32_t kFtpFile = 32;

enum class FtpListingFormat {
    Mlsd, // machine-readable facts ("type=file;size=12; name")
    List, // whatever LIST gives: Unix "ls -l" lines or DOS/IIS lines, told apart per line
};

// One line without its line end. Nothing for lines that carry no entry of
// their own ("total 12", ".", "..", the folder itself) and for lines in a form
// this parser does not know. Names stay in the bytes the server sent.
std::optional<FtpEntry> parseListingLine(std::string_view line, FtpListingFormat format);

// A whole listing, lines ended by LF or CR LF.
std::vector<FtpEntry> parseListing(std::string_view text, FtpListingFormat format);

} // namespace lumora::platform
