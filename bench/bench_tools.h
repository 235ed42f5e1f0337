#pragma once

// What the benchmarks share: timing, the middle of several rounds, folders, and
// other programs run for comparison. The benchmarks run on Linux only.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace lumora::bench {

// How long `work` took, in seconds.
inline double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The middle of the rounds' figures: one slow round on a shared machine says
// little about either side. 0 when there are none.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs `command` (a program and its arguments, looked up in PATH) with its
// output thrown away; its exit status, -1 when it did not exit.
inline int runQuietly(const std::vector<std::string>& command)
{
    // Flushed first: the child's freopen would write out what is buffered a
    // second time.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& part : command)
            argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bytes of the files directly in `folder`; 0 when it cannot be read.
inline std::uint64_t folderBytes(const std::filesystem::path& folder)
{
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file())
            total += entry.file_size();
    return total;
}

// Makes `folder` exist and hold nothing.
inline void emptyFolder(const std::filesystem::path& folder)
{
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

} // namespace lumora::bench
