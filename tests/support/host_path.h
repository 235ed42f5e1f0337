#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::test {

// The Linux path of a path the test names: the path itself on Linux; under Wine
// the file Wine maps it to, for the helpers that run on the host (FTP servers,
// drive folders). Throws std::runtime_error on Windows without Wine.
std::string linuxPath(const std::filesystem::path& path);

// What a shell command run on the Linux host said: its exit status and its
// standard output, line breaks turned into spaces, the last one dropped. Under
// Wine it runs through the host helper (openssl, for instance, is a host tool).
struct HostCommand {
    int status = -1;
    std::string output;
};
HostCommand runOnHost(const std::string& shellCommand);

// Writes a file named `utf8Name` in a folder, on the host itself: names a
// server may hold and Windows cannot (":", "\\", control characters).
void writeHostFile(const std::filesystem::path& folder, std::string_view utf8Name, std::string_view bytes);

// Whether the program runs under Wine (never on Linux itself).
bool underWine();

#ifdef _WIN32
// One request to support/host_helper.py on the Linux host (its port is in
// LUMORA_HOST_HELPER): tab-separated fields out, its one-line answer back.
// Throws std::runtime_error when the helper cannot be reached.
std::string askHost(const std::string& request);
#endif

} // namespace lumora::test
