/*
 * Lists folders, reads whole files and replaces files so that a power cut keeps either the old or
 * the new bytes, all through POSIX calls. listDirectory maps each dirent to Windows-style
 * attribute bits, looking a link or an untyped entry up with fstatat. readFile and replaceFile
 * loop over read and write until done, retrying on EINTR. replaceFile writes into a fresh
 * temporary file beside the target, fsyncs and closes it, then renameDurably moves it over the
 * target and fsyncs the folder. replaceFileDurably does the same for a file that already exists:
 * flushFile first, then renameDurably.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace fs = std::filesystem;

namespace lumora::platform {

std::optional<std::vector<DirEntry>> listDirectory(const fs::path& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<DirEntry> entries;
    const int dirFd = ::dirfd(dir);
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..")
            continue;
        // Each entry starts as a file with the archive bit. A folder gets kAttrDirectory in its
        // place, and a leading dot adds the hidden bit, so ".cache" as a folder gives 16 | 2 = 18
        // and "a.txt" gives 32.
        DirEntry entry{std::string(name), kAttrArchive};
        bool isDirectory = item->d_type == DT_DIR;
        // Some file systems report DT_UNKNOWN, and a link's own type says nothing of its target.
        // fstatat with flags 0 follows the link, so a link to a folder counts as a folder, while a
        // broken link counts as a file.
        if (item->d_type == DT_UNKNOWN || item->d_type == DT_LNK) {
            struct stat info {};
            isDirectory = ::fstatat(dirFd, item->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        if (isDirectory)
            entry.attributes = kAttrDirectory;
        if (name.front() == '.')
            entry.attributes |= kAttrHidden;
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

std::optional<std::string> readFile(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    // A folder opens read-only without error, so it is refused here rather than at read.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    // st_size only sizes the reservation. The loop reads until read returns 0, so a file whose
    // reported size is wrong is still read whole.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

namespace {

bool syncDescriptor(int fd)
{
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// A rename lives in its folder: until the folder reaches the disk, a power cut can
// bring back the old name, or (for a file that was new there) no file at all.
bool flushFolder(const fs::path& folder)
{
    // A bare file name has an empty parent path, which means the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Some file systems keep no folder data of their own to flush and say so.
    const bool ok = syncDescriptor(fd) || errno == EINVAL;
    ::close(fd);
    return ok;
}

bool renameDurably(const fs::path& from, const fs::path& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return false;
    bool ok = flushFolder(to.parent_path());
    // A move between folders also removes the old name from the source folder, so that folder is
    // flushed as well. flushFolder is called before "&& ok", so it runs even when the first flush
    // failed.
    if (from.parent_path() != to.parent_path())
        ok = flushFolder(from.parent_path()) && ok;
    return ok;
}

} // namespace

bool flushFile(const fs::path& file)
{
    // Linux flushes through a descriptor opened for reading: the file need not be
    // writable.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = syncDescriptor(fd);
    ::close(fd);
    return ok;
}

bool replaceFileDurably(const fs::path& from, const fs::path& to)
{
    // The data is flushed before the rename, so the new name never points at data that has not
    // reached the disk.
    return flushFile(from) && renameDurably(from, to);
}

bool replaceFile(const fs::path& file, std::string_view bytes, bool ownerOnly)
{
    std::random_device random;
    // A random number in the name, together with O_EXCL, means an existing file is never taken
    // over. A name clash makes open fail and the call return false. The leading dot makes
    // listDirectory show the temporary file as hidden.
    const fs::path temporary =
        file.parent_path() / (".~" + file.filename().string() + "." + std::to_string(random()) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::size_t written = 0; ok && written < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as a failure, which ends the loop instead of spinning.
        ok = put > 0;
        if (ok)
            written += static_cast<std::size_t>(put);
    }
    // fsync and close run even after a failed write, so the descriptor is always closed. Each call
    // comes before "&& ok", so neither is skipped.
    ok = syncDescriptor(fd) && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // When the rename itself fails, the old file is untouched and only the temporary file is
    // removed.
    if (renameDurably(temporary, file))
        return true;
    ::unlink(temporary.c_str()); // gone already when only the folder's flush failed
    return false;
}

} // namespace lumora::platform
