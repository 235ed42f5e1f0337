#pragma once

#include <filesystem>
#include <string>

namespace lumora::test {

// The Linux path of a path the test names: the path itself on Linux; under Wine
// the file Wine maps it to, for the helpers that run on the host (FTP servers,
// drive folders). Throws std::runtime_error on Windows without Wine.
std::string linuxPath(const std::filesystem::path& path);

#ifdef _WIN32
// One request to support/host_helper.py on the Linux host (its port is in
// LUMORA_HOST_HELPER): tab-separated fields out, its one-line answer back.
// Throws std::runtime_error when the helper cannot be reached.
std::string askHost(const std::string& request);
#endif

} // namespace lumora::test
