#pragma once

#include <windows.h>

#include <filesystem>
#include <string_view>

namespace lumora::platform::win32 {

// Writes `bytes` beside `file` under a name of its own, flushes them to the disk
// and moves them over `file` with a write-through move: `file` holds the old
// bytes or the new ones, whatever stops it. `attributes` (may be null) go with
// the new file from its first moment, and the move keeps them.
bool replaceFileWith(const std::filesystem::path& file, std::string_view bytes, SECURITY_ATTRIBUTES* attributes);

} // namespace lumora::platform::win32
