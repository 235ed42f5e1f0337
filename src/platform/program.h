#pragma once

#include <filesystem>
#include <string_view>

namespace lumora::platform {

// The folder that holds the running executable.
std::filesystem::path programDirectory();

// Starts the program at a Windows path in a minimised window (through wine where
// the host is not Windows). Returns false when it could not be started; nothing
// else happens then.
bool launchMinimised(std::string_view windowsPath);

}  // namespace lumora::platform
