#ifdef _WIN32
#include <winsock2.h> // before anything brings in windows.h
#endif

#include "support/host_path.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/utf8_path.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#else
#include <sys/wait.h>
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
    // Wine names it through the prefix's drive links; the host's own name has none.
    const std::string resolved = askHost("realpath\t" + result);
    return resolved.starts_with("/") ? resolved : result;
#else
    return path.string();
#endif
}

bool underWine()
{
#ifdef _WIN32
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

HostCommand runOnHost(const std::string& shellCommand)
{
    HostCommand result;
#ifdef _WIN32
    const std::string reply = askHost("run\t" + shellCommand);
    const auto space = reply.find(' ');
    if (space == std::string::npos || space == 0 || reply.starts_with("error"))
        throw std::runtime_error("the host helper cannot run " + shellCommand + ": " + reply);
    result.status = std::atoi(reply.substr(0, space).c_str());
    result.output = reply.substr(space + 1);
#else
    if (FILE* pipe = ::popen(shellCommand.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            result.output += buffer;
        const int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    while (!result.output.empty() && (result.output.back() == '\n' || result.output.back() == '\r'))
        result.output.pop_back();
    for (char& c : result.output)
        if (c == '\n')
            c = ' ';
#endif
    return result;
}

void writeHostFile(const std::filesystem::path& folder, std::string_view utf8Name, std::string_view bytes)
{
#ifdef _WIN32
    static const char digits[] = "0123456789abcdef";
    std::filesystem::create_directories(folder);
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    const std::string answer = askHost("write\t" + linuxPath(folder) + "/" + std::string(utf8Name) + "\t" + hex);
    if (answer != "ok")
        throw std::runtime_error("the host helper cannot write " + std::string(utf8Name) + ": " + answer);
#else
    writeFile(folder / platform::utf8Path(utf8Name), bytes);
#endif
}

#ifdef _WIN32
std::string askHost(const std::string& request)
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    const char* port = std::getenv("LUMORA_HOST_HELPER");
    if (!started || !port || std::atoi(port) <= 0)
        throw std::runtime_error("LUMORA_HOST_HELPER is not set: this test needs support/host_helper.py running "
                                 "on the host (scripts/test-windows.sh starts it)");
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd == INVALID_SOCKET || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd != INVALID_SOCKET)
            ::closesocket(fd);
        throw std::runtime_error("the host helper does not answer on port " + std::string(port));
    }
    const std::string line = request + "\n";
    ::send(fd, line.data(), static_cast<int>(line.size()), 0);
    // Starting a server takes up to 20 s; a minute means the helper is stuck.
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (reply.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        WSAPOLLFD descriptor{fd, POLLRDNORM, 0};
        if (::WSAPoll(&descriptor, 1, 1000) <= 0)
            continue;
        char buffer[4096];
        const int got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    ::closesocket(fd);
    return reply.substr(0, reply.find('\n'));
}
#endif

} // namespace lumora::test
