#pragma once

#include <filesystem>
#include <string>

namespace lumora::test {

// The Linux path of a path the test names: the path itself on Linux; under Wine
// the file Wine maps it to, for the helpers that run on the host (FTP servers,
// drive folders). Throws std::runtime_error on Windows without Wine.
std::string linuxPath(const std::filesystem::path& path);

} // namespace lumora::test
