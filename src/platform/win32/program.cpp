/*
 * Finds the folder of the running executable and starts another program minimised through the
 * shell, in the program's own folder.
 */
#include "platform/program.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/win32/wide.h"

namespace lumora::platform {

std::filesystem::path programDirectory()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // GetModuleFileNameW truncates to the buffer and returns its full size when the path does
        // not fit, so the buffer doubles and the call repeats, e.g. 260 then 520.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
}

bool launchMinimised(std::string_view windowsPath)
{
    // The client starts in its own folder, as it does from its shortcut.
    const std::filesystem::path program = win32::utf8Path(windowsPath);
    const std::wstring folder = program.parent_path().wstring();
    const HINSTANCE result = ::ShellExecuteW(nullptr, L"open", program.c_str(), nullptr,
                                             folder.empty() ? nullptr : folder.c_str(), SW_SHOWMINIMIZED);
    // ShellExecuteW reports success with a value above 32.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace lumora::platform
