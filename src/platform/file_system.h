#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whole-file reads and safe replacement, and directory listings with Windows-style
// attribute bits. All paths here are host paths.
namespace lumora::platform {

enum Attribute : std::uint32_t {
    kAttrHidden = 2,
    kAttrSystem = 4,
    kAttrDirectory = 16,
    kAttrArchive = 32,
};

struct DirEntry {
    std::string name; // UTF-8, as the file system reports it
    std::uint32_t attributes = 0;
};

// The entries of a folder in the order the file system reports them, "." and ".."
// excluded. Names starting with "." carry the hidden bit, as Wine shows them.
// Empty when the folder cannot be read.
std::optional<std::vector<DirEntry>> listDirectory(const std::filesystem::path& folder);

// Reads a whole file. Empty when it cannot be opened or read.
std::optional<std::string> readFile(const std::filesystem::path& file);

// Replaces (or creates) a file with the given bytes: they are written to a
// temporary file beside it, flushed, and renamed over the old one, so a failure at
// any point leaves the old file whole and no temporary file behind. An
// `ownerOnly` file is readable by its owner alone where the host has modes (0600).
bool replaceFile(const std::filesystem::path& file, std::string_view bytes, bool ownerOnly = false);

} // namespace lumora::platform
