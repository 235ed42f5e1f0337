#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace lumora::test {

// Points the user's own folder of the program (where trust is kept) at a
// temporary folder for one test, and back when done: $XDG_CONFIG_HOME here,
// %APPDATA% on Windows.
class PrivateHome {
public:
    PrivateHome()
    {
        if (const char* old = std::getenv(kVariable))
            m_old = old;
        set(m_dir.path().string().c_str());
    }
    ~PrivateHome()
    {
        if (m_old)
            set(m_old->c_str());
        else
            unset();
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    // The folder the variable names; the program's own folder lies inside it.
    const TempDir& base() const { return m_dir; }

private:
#ifdef _WIN32
    static constexpr const char* kVariable = "APPDATA";
    static void set(const char* value)
    {
        ::_putenv_s(kVariable, value);
    }
    static void unset()
    {
        ::_putenv_s(kVariable, "");
    }
#else
    static constexpr const char* kVariable = "XDG_CONFIG_HOME";
    static void set(const char* value)
    {
        ::setenv(kVariable, value, 1);
    }
    static void unset()
    {
        ::unsetenv(kVariable);
    }
#endif

    TempDir m_dir;
    std::optional<std::string> m_old;
};

} // namespace lumora::test
