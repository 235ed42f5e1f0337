#include "platform/file_system.h"

#include <windows.h>

#include <random>

#include "platform/win32/handle.h"
#include "platform/win32/replace_file.h"
#include "platform/win32/wide.h"

namespace fs = std::filesystem;

namespace lumora::platform {
namespace {

using win32::Handle;

} // namespace

std::optional<std::vector<DirEntry>> listDirectory(const fs::path& folder)
{
    const std::wstring pattern = (folder / L"*").wstring();
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    std::vector<DirEntry> entries;
    if (search == INVALID_HANDLE_VALUE) {
        // The root of an empty drive has no "." entry to find.
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (::GetLastError() == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return entries;
        return std::nullopt;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // Attributes as Windows gives them, except that "normal" (no other bit set)
        // is reported as no bits at all, the way the client's own tools see it.
        DWORD attributes = found.dwFileAttributes;
        if (attributes == FILE_ATTRIBUTE_NORMAL)
            attributes = 0;
        entries.push_back({win32::narrow(name), static_cast<std::uint32_t>(attributes)});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
}

std::optional<std::string> readFile(const fs::path& file)
{
    Handle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        return std::nullopt;
    std::string bytes;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle.get(), &size))
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr))
            return std::nullopt;
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

namespace {

// Write-through: the move reaches the disk before the call returns, so a power cut
// after it cannot bring back the old file or leave none.
bool moveDurably(const fs::path& from, const fs::path& to)
{
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

} // namespace

bool flushFile(const fs::path& file)
{
    // FlushFileBuffers needs a handle with write access; others may keep the file
    // open meanwhile, as the transfer does.
    Handle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle.valid() && ::FlushFileBuffers(handle.get());
}

bool replaceFileDurably(const fs::path& from, const fs::path& to)
{
    return flushFile(from) && moveDurably(from, to);
}

bool win32::replaceFileWith(const fs::path& file, std::string_view bytes, SECURITY_ATTRIBUTES* attributes)
{
    std::random_device random;
    const fs::path temporary =
        file.parent_path() / (L".~" + file.filename().wstring() + L"." + std::to_wstring(random()) + L".tmp");
    Handle handle(
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid())
        return false;
    bool ok = true;
    for (std::size_t written = 0; ok && written < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 20));
        DWORD put = 0;
        ok = ::WriteFile(handle.get(), bytes.data() + written, chunk, &put, nullptr) && put > 0;
        written += put;
    }
    ok = ::FlushFileBuffers(handle.get()) && ok;
    ok = handle.close() && ok;
    if (ok)
        ok = moveDurably(temporary, file);
    if (!ok)
        ::DeleteFileW(temporary.c_str());
    return ok;
}

bool replaceFile(const fs::path& file, std::string_view bytes, bool /*ownerOnly: no modes here*/)
{
    return win32::replaceFileWith(file, bytes, nullptr);
}

} // namespace lumora::platform
