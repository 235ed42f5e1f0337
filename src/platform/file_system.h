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
// temporary file beside it and moved over the old one by replaceFileDurably, so a
// failure at any point leaves the old file whole and no temporary file behind, and
// once it returns true a power cut keeps the new bytes. An `ownerOnly` file is
// readable by its owner alone where the host has modes (0600).
bool replaceFile(const std::filesystem::path& file, std::string_view bytes, bool ownerOnly = false);

// Writes a file's data, as far as it is written, from the system's caches to the
// disk. False when the file cannot be opened or the disk refuses.
bool flushFile(const std::filesystem::path& file);

// Makes a complete file `from` the file `to`, replacing any old one, in a way a
// power cut cannot undo: the data of `from` reaches the disk before the rename
// makes it `to`, and the rename itself reaches the disk before this returns. Both
// must lie on one drive. False when `from` cannot be flushed or moved (missing,
// unreadable, a disk that refuses): `to` is then as it was. False also, rarely,
// when the move was made but the disk refused to record it: `to` is then the new
// file, which a power cut could still undo.
bool replaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace lumora::platform
