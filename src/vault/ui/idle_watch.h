#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace lumora::vault {

// Watches for the user's input (mouse or keys in any of the program's windows)
// and says once when none came for a given time. Work the window does for the
// user counts as input while it lasts.
class IdleWatch {
public:
    // `working` says whether the window is working for the user now; `expired`
    // runs once the limit has passed without input or work, on the window
    // thread, after which the watch stops.
    IdleWatch(std::function<bool()> working, std::function<void()> expired);
    ~IdleWatch();
    IdleWatch(const IdleWatch&) = delete;
    IdleWatch& operator=(const IdleWatch&) = delete;

    void setLimit(std::chrono::milliseconds limit);
    // Starts counting from now; nothing when already started.
    void start();
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lumora::vault
