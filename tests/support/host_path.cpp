#include "support/host_path.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace lumora::test {

std::string linuxPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    // Wine's own kernel32 export; it returns a buffer of the process heap.
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    const auto unixFileName = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixFileName)
        throw std::runtime_error("this test needs Wine: its helpers run on the Linux host");
    char* name = unixFileName(std::filesystem::absolute(path).wstring().c_str());
    if (!name)
        throw std::runtime_error("Wine maps no Linux file to " + path.string());
    std::string result(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
#else
    return path.string();
#endif
}

} // namespace lumora::test
