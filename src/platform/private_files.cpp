#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/file_system.h"

namespace lumora::platform {
namespace {

// A folder of the user's own, made owner-only when missing. One that is
// someone else's, or no folder at all (a link), is refused; the user's own
// that others may enter is closed to them.
bool ownFolder(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

} // namespace

std::optional<std::filesystem::path> privateFolder()
{
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config && config[0] == '/')
        base = config;
    else if (home && home[0] == '/')
        base = std::filesystem::path(home) / ".config";
    else
        return std::nullopt;
    // ~/.config itself may be missing on a fresh account.
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    const auto folder = base / "lumora";
    if (!ownFolder(folder))
        return std::nullopt;
    return folder;
}

std::optional<std::string> readPrivateFile(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        std::string read;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            read.append(buffer, static_cast<std::size_t>(got));
        if (got == 0)
            bytes = std::move(read);
    }
    ::close(fd);
    return bytes;
}

bool writePrivateFile(const std::filesystem::path& file, std::string_view bytes)
{
    return replaceFile(file, bytes, true);
}

} // namespace lumora::platform
