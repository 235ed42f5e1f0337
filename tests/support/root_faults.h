#pragma once

// Faults a test run as root would otherwise never meet: root passes every
// permission check, and CI and a fresh machine run the tests as root.

#include <filesystem>
#include <string>

namespace lumora::test {

// For its lifetime the calling thread is held to the permission bits of files and
// folders like any other user: as root it gives up the overrides of its effective
// capabilities (taken back at the end); as anyone else nothing changes. Where that
// cannot be had (Windows, a root without capabilities to give up), `holds()` is
// false and `why` says why.
class PermissionsHold {
public:
    PermissionsHold();
    ~PermissionsHold();
    PermissionsHold(const PermissionsHold&) = delete;
    PermissionsHold& operator=(const PermissionsHold&) = delete;

    bool holds() const { return m_holds; }
    std::string why;

private:
    bool m_holds = false;
    bool m_lowered = false;
};

// A folder mounted read-only over itself for the object's lifetime: every write
// into it fails with "read-only file system", for root too. Needs root and a host
// that lets it mount; otherwise `mounted()` is false and `why` says why.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const std::filesystem::path& folder);
    ~ReadOnlyMount();
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

    bool mounted() const { return m_mounted; }
    std::string why;

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
};

// Runs a shell command with its output kept out of the test's; its exit status.
int runQuietly(const std::string& command);

// A path in single quotes for the shell.
std::string shellQuoted(const std::filesystem::path& path);

} // namespace lumora::test
