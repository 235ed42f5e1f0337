/*
 * Creates and reads per-user files that no other ordinary account may change. ownerOnlyDescriptor
 * builds a protected access list from the SID in the process token; privateFolder creates
 * %APPDATA%\Lumora with the inheritable form of it, and writePrivateFile hands the file form to
 * replaceFileWith so the temporary file has it before the move. Both privateFolder and
 * readPrivateFile then check through ownedAlone that the object's owner is the user and that only
 * the user, the system, the administrators or the creator owner are granted rights to change it.
 */
#include "platform/private_files.h"

#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/replace_file.h"

namespace lumora::platform {
namespace {

namespace fs = std::filesystem;

// Deleter so that LocalMemory returns what the SID and descriptor conversions and
// GetNamedSecurityInfoW allocate through LocalFree when it leaves scope.
struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// The SID of the account this program runs as, in its binary form.
std::vector<unsigned char> userSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::vector<unsigned char> sid;
    // A size of 0 means the query failed; the SID then stays empty, which every caller treats as
    // failure.
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
        const DWORD length = ::GetLengthSid(user->User.Sid);
        const auto* bytes = static_cast<const unsigned char*>(user->User.Sid);
        // The SID is copied out because it points into buffer, which is gone once the function
        // returns.
        sid.assign(bytes, bytes + length);
    }
    ::CloseHandle(token);
    return sid;
}

// An access list that lets in the user alone (and, for a folder, passes that on
// to what is made inside), protected from what the folder above would add.
LocalMemory ownerOnlyDescriptor(bool folder)
{
    auto sid = userSid();
    if (sid.empty())
        return nullptr;
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(sid.data(), &text))
        return nullptr;
    // A protected access list with one entry granting full access to the user's SID, e.g.
    // "D:P(A;OICI;FA;;;<sid>)" for a folder; OICI makes files and subfolders created inside
    // inherit it.
    const std::wstring sddl = std::wstring(L"D:P(A;") + (folder ? L"OICI" : L"") + L";FA;;;" + text + L")";
    ::LocalFree(text);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return LocalMemory(descriptor);
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return ::IsWellKnownSid(sid, type) != FALSE;
}

// Whether the object is the user's own and no other account may change it (the
// system and the administrators can anyway).
bool ownedAlone(const fs::path& path)
{
    auto sid = userSid();
    if (sid.empty())
        return false;
    PSID owner = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &owner, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    LocalMemory held(descriptor);
    // A null access list would grant every account full access, so it counts as failure, as does
    // any other owner.
    if (!owner || !::EqualSid(owner, sid.data()) || !acl)
        return false;
    // Every right that lets an account change the data, attributes, access list or owner, or
    // delete the object.
    constexpr ACCESS_MASK kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE |
                                     GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(acl, i, &entry))
            return false;
        const auto* header = static_cast<ACE_HEADER*>(entry);
        // Only plain allow entries are weighed; deny entries and other types cannot let another
        // account in.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        const PSID who = const_cast<DWORD*>(&allowed->SidStart);
        // An entry is harmless when it grants none of kChanges or names the user, local system,
        // the administrators or creator owner; any other grantee holding such a right fails the
        // check.
        if ((allowed->Mask & kChanges) == 0 || ::EqualSid(who, sid.data()) || isWellKnown(who, WinLocalSystemSid) ||
            isWellKnown(who, WinBuiltinAdministratorsSid) || isWellKnown(who, WinCreatorOwnerSid))
            continue;
        return false;
    }
    return true;
}

using win32::Handle;

} // namespace

std::optional<fs::path> privateFolder()
{
    const DWORD size = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (size == 0)
        return std::nullopt;
    // The first call's size counts the terminating null; the second returns the length without it,
    // so the resize drops the null.
    std::wstring base(size, L'\0');
    base.resize(::GetEnvironmentVariableW(L"APPDATA", base.data(), size));
    if (base.empty())
        return std::nullopt;
    const fs::path folder = fs::path(base) / L"Lumora";
    auto descriptor = ownerOnlyDescriptor(true);
    if (!descriptor)
        return std::nullopt;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // An existing folder keeps its own access list, since the descriptor only applies on creation;
    // the checks below judge it.
    if (!::CreateDirectoryW(folder.c_str(), &attributes) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return std::nullopt;
    const DWORD kind = ::GetFileAttributesW(folder.c_str());
    // A reparse point, such as a junction, is refused so the folder cannot lead elsewhere.
    if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY) ||
        (kind & FILE_ATTRIBUTE_REPARSE_POINT) || !ownedAlone(folder))
        return std::nullopt;
    return folder;
}

std::optional<std::string> readPrivateFile(const fs::path& file)
{
    // Sharing only reads keeps writers out while the bytes are read; the reparse flag opens a link
    // itself, not its target.
    Handle handle(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid() || !ownedAlone(file))
        return std::nullopt;
    std::string bytes;
    char buffer[1 << 14];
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

bool writePrivateFile(const fs::path& file, std::string_view bytes)
{
    // False: a file gets the entry without the inheritance flags.
    auto descriptor = ownerOnlyDescriptor(false);
    if (!descriptor)
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // The access list comes with the file from its first moment, and the move
    // keeps it.
    return win32::replaceFileWith(file, bytes, &attributes);
}

} // namespace lumora::platform
