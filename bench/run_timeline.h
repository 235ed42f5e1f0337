#pragma once

// A view that stands in front of another, passes everything on, and notes when
// each report came: the moment the run's last record was confirmed and the
// moment the closing question was asked, and what happened between them.

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "vault/transfer.h"

namespace lumora::bench {

class RunTimeline : public vault::TransferView {
public:
    using Clock = std::chrono::steady_clock;

    explicit RunTimeline(vault::TransferView& next) : m_next(next) {}

    // The moment every file of the run was confirmed: the first report that
    // counts all of them.
    Clock::time_point lastConfirmed() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastConfirmed;
    }
    // The moment the first question went to the view behind.
    Clock::time_point firstQuestion() const
    {
        std::lock_guard lock(m_mutex);
        return m_firstQuestion;
    }
    // Seconds from the last record confirmed to the closing question; negative
    // when either never came.
    double tail() const
    {
        std::lock_guard lock(m_mutex);
        if (m_lastConfirmed == Clock::time_point{} || m_firstQuestion == Clock::time_point{})
            return -1;
        return std::chrono::duration<double>(m_firstQuestion - m_lastConfirmed).count();
    }
    void reset()
    {
        std::lock_guard lock(m_mutex);
        m_lastConfirmed = m_firstQuestion = {};
        m_events.clear();
    }
    // What the view was told from the last confirmation on, with milliseconds
    // since it; for finding where the tail's time goes.
    void printTail() const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [when, what] : m_events) {
            if (m_lastConfirmed == Clock::time_point{} || when < m_lastConfirmed)
                continue;
            std::printf("    +%8.2f ms  %s\n",
                        std::chrono::duration<double, std::milli>(when - m_lastConfirmed).count(), what.c_str());
        }
    }

    void showLocal(const std::string& folder, const std::vector<std::string>& directories,
                   const std::vector<std::string>& files) override
    {
        note("showLocal");
        m_next.showLocal(folder, directories, files);
    }
    void showRemote(const std::string& folder, const std::vector<std::string>& directories,
                    const std::vector<std::string>& files) override
    {
        note("showRemote " + std::to_string(files.size()) + " files");
        m_next.showRemote(folder, directories, files);
    }
    void setStatus(const std::string& text) override
    {
        note("setStatus '" + text + "'");
        m_next.setStatus(text);
    }
    void message(const std::string& text, vault::MessageIcon icon, const std::string& title) override
    {
        note("message");
        m_next.message(text, icon, title);
    }
    void explain(const std::string& text, const std::string& reason, vault::MessageIcon icon,
                 const std::string& title) override
    {
        note("explain");
        m_next.explain(text, reason, icon, title);
    }
    bool ask(const std::string& text, vault::MessageIcon icon, const std::string& title) override
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_firstQuestion == Clock::time_point{})
                m_firstQuestion = Clock::now();
            m_events.emplace_back(Clock::now(), "ask");
        }
        return m_next.ask(text, icon, title);
    }
    void busy(bool on) override
    {
        note(on ? "busy on" : "busy off");
        m_next.busy(on);
    }
    void transferring(bool on) override
    {
        note(on ? "transferring on" : "transferring off");
        m_next.transferring(on);
    }
    void running(bool on) override
    {
        note(on ? "running on" : "running off");
        m_next.running(on);
    }
    void progress(const vault::TransferProgress& report) override
    {
        {
            std::lock_guard lock(m_mutex);
            const bool all = report.filesTotal > 0 && report.filesConfirmed == report.filesTotal;
            if (all && m_lastConfirmed == Clock::time_point{}) {
                m_lastConfirmed = Clock::now();
                m_events.emplace_back(m_lastConfirmed, "last record confirmed");
            } else if (m_lastConfirmed != Clock::time_point{}) {
                m_events.emplace_back(Clock::now(), "progress " + std::to_string(report.filesConfirmed) + "/" +
                                                        std::to_string(report.filesTotal));
            }
        }
        m_next.progress(report);
    }

private:
    void note(const std::string& what)
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(Clock::now(), what);
    }

    vault::TransferView& m_next;
    mutable std::mutex m_mutex;
    Clock::time_point m_lastConfirmed;
    Clock::time_point m_firstQuestion;
    std::vector<std::pair<Clock::time_point, std::string>> m_events;
};

} // namespace lumora::bench
