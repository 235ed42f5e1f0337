#include "support/root_faults.h"

#include <cstdlib>

#ifndef _WIN32
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace lumora::test {

#ifndef _WIN32
namespace {

using CapabilitySets = __user_cap_data_struct[_LINUX_CAPABILITY_U32S_3];

bool capabilities(CapabilitySets& sets, bool set)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // The raw calls: they change the calling thread alone, where the C library's
    // wrappers for ids would change every thread of the test program.
    return ::syscall(set ? SYS_capset : SYS_capget, &header, sets) == 0;
}

// The capabilities that let root read, write and search whatever the bits say.
constexpr int kOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};

void setEffective(CapabilitySets& sets, bool on)
{
    for (const int cap : kOverrides) {
        const auto bit = 1u << (cap % 32);
        if (on)
            sets[cap / 32].effective |= bit & sets[cap / 32].permitted;
        else
            sets[cap / 32].effective &= ~bit;
    }
}

} // namespace
#endif

PermissionsHold::PermissionsHold()
{
#ifdef _WIN32
    why = "Windows folders have no permission bits to take away";
#else
    if (::geteuid() != 0) {
        m_holds = true;
        return;
    }
    CapabilitySets sets{};
    if (!capabilities(sets, false)) {
        why = "the capabilities of root cannot be read";
        return;
    }
    setEffective(sets, false);
    m_lowered = m_holds = capabilities(sets, true);
    if (!m_holds)
        why = "root cannot give up its permission overrides here";
#endif
}

PermissionsHold::~PermissionsHold()
{
#ifndef _WIN32
    CapabilitySets sets{};
    if (m_lowered && capabilities(sets, false)) {
        setEffective(sets, true);
        capabilities(sets, true);
    }
#endif
}

ReadOnlyMount::ReadOnlyMount(const std::filesystem::path& folder) : m_folder(folder)
{
#ifdef _WIN32
    why = "Windows has no read-only bind mounts";
#else
    if (::geteuid() != 0) {
        why = "only root can mount a folder read-only";
        return;
    }
    if (runQuietly("mount --bind " + shellQuoted(folder) + " " + shellQuoted(folder)) != 0) {
        why = "this host does not let root mount (a container without the right)";
        return;
    }
    m_mounted = true;
    if (runQuietly("mount -o remount,bind,ro " + shellQuoted(folder)) != 0) {
        why = "this host does not let root remount read-only";
        runQuietly("umount " + shellQuoted(folder));
        m_mounted = false;
    }
#endif
}

ReadOnlyMount::~ReadOnlyMount()
{
    if (m_mounted)
        runQuietly("umount " + shellQuoted(m_folder));
}

int runQuietly(const std::string& command)
{
#ifdef _WIN32
    return std::system((command + " >NUL 2>&1").c_str());
#else
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

std::string shellQuoted(const std::filesystem::path& path)
{
    std::string quoted = "'";
    for (const char c : path.string()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace lumora::test
