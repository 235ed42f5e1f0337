// What the transfer window adds to an upload: 500 records of 4 KB to pyftpdlib on
// 127.0.0.1, once through the core alone and once through the window `Main` as a
// user starts it (its 上传 button), median of three rounds each. The window's time
// runs from the click to the closing question, the core's from the call to the
// same question; each also says how long the run took from its last record
// confirmed to that question, and, with --tail, what happened in between. Run
// it on a display; run it under `dbus-run-session` too, to have the
// accessibility bridge on as on a desktop with a screen reader.
//
//   vault_window_bench [files [rounds]] [--tail]     defaults: 500 and 3
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/modalhook.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "ftp/ftp_client.h"
#include "run_timeline.h"
#include "support/ftp_server.h"
#include "support/gui_harness.h"
#include "support/quiet_view.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"
#include "vault/transfer.h"
#include "vault/ui/transfer_window.h"

namespace fs = std::filesystem;
using namespace lumora;
using lumora::bench::median;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kNumber = "10001";

// The window's message boxes: answered No (keep the local records) the moment
// they come, with the time of the first one.
class AnswerNo : public wxModalDialogHook {
public:
    int boxes = 0;
    Clock::time_point first;

protected:
    int Enter(wxDialog*) override
    {
        if (boxes++ == 0)
            first = Clock::now();
        return wxID_NO;
    }
    void Exit(wxDialog*) override {}
};

double since(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return std::chrono::duration<double>(end - start).count();
}

std::size_t filesIn(const fs::path& folder)
{
    std::error_code ec;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

struct Round {
    double time = 0; // from the start to the closing question
    double tail = 0; // from the last record confirmed to the closing question
};

class Bench {
public:
    Bench(int files, int rounds, bool showTail) : m_files(files), m_rounds(rounds), m_showTail(showTail)
    {
        m_state.oicqpath = "C:\\OICQ";
        m_state.qqnumber = kNumber;
        m_state.appDir = test::builtAppDir();
        const fs::path records = m_prefix.host("C:\\OICQ\\" + kNumber);
        fs::create_directories(records);
        for (int i = 0; i < files; ++i) {
            std::ofstream out(records / ("record" + std::to_string(i) + ".dat"), std::ios::binary);
            out << std::string(4096, static_cast<char>('a' + i % 26));
        }
    }

    Round core()
    {
        fs::remove_all(remote());
        ftp::FtpClient ftp;
        test::QuietTransferView quiet;
        bench::RunTimeline view(quiet);
        vault::TransferSession transfer(m_state, ftp, view);
        transfer.load();
        ftp.setHost(m_server.host());
        ftp.setUserName(m_server.user());
        ftp.setPassword(m_server.password());
        if (const auto connected = ftp.connect(); !connected)
            std::cerr << "connect failed: " << connected.failure().detail << "\n";
        transfer.refreshBoth();
        const auto start = Clock::now();
        transfer.upload();
        const double time = since(start);
        check("core");
        if (m_showTail) {
            std::printf("  core, from the last record confirmed:\n");
            view.printTail();
        }
        return {time, view.tail()};
    }

    Round window()
    {
        fs::remove_all(remote());
        auto* main = new vault::Main(m_state);
        main->ftp().setHost(m_server.host());
        main->ftp().setUserName(m_server.user());
        main->ftp().setPassword(m_server.password());
        if (!main->connect())
            std::cerr << "connect failed\n";
        main->Show();
        test::runUntil([&] { return main->settled() && main->Command1->IsEnabled(); }, std::chrono::seconds(20));
        // The run's reports pass a timeline on their way to the window.
        std::unique_ptr<bench::RunTimeline> timeline;
        std::unique_ptr<vault::ViewRelay::Front> front;
        main->runOnSession(
            [&](vault::TransferSession&, vault::ViewRelay& relay) {
                timeline = std::make_unique<bench::RunTimeline>(relay.base());
                front = std::make_unique<vault::ViewRelay::Front>(relay, *timeline);
            },
            {});
        test::runUntil([&] { return main->settled() && main->Command1->IsEnabled(); }, std::chrono::seconds(20));

        AnswerNo answer;
        answer.Register();
        const auto start = Clock::now();
        wxCommandEvent click(wxEVT_BUTTON, main->Command1->GetId());
        click.SetEventObject(main->Command1);
        main->Command1->ProcessWindowEvent(click);
        test::runUntil([&] { return answer.boxes > 0 && main->settled(); }, std::chrono::minutes(10));
        answer.Unregister();
        const double time = answer.boxes > 0 ? since(start, answer.first) : since(start);
        if (answer.boxes != 1)
            std::cerr << "window: " << answer.boxes << " message boxes instead of the one question\n";
        check("window");
        const auto confirmed = timeline->lastConfirmed();
        const double tail = answer.boxes > 0 && confirmed != Clock::time_point{} ? since(confirmed, answer.first) : -1;
        if (m_showTail) {
            std::printf("  window, from the last record confirmed (the box came at +%.2f ms):\n", tail * 1000);
            timeline->printTail();
        }
        main->runOnSession([&](vault::TransferSession&, vault::ViewRelay&) { front.reset(); }, {});
        test::runUntil([&] { return main->settled(); }, std::chrono::seconds(20));

        main->Destroy();
        test::runUntil([] { return vault::Main::enginesAlive() == 0 && wxTopLevelWindows.empty(); },
                       std::chrono::seconds(20));
        return {time, tail};
    }

    void run()
    {
        std::vector<double> cores, windows, coreTails, windowTails;
        for (int round = 0; round < m_rounds; ++round) {
            // Alternated, so that both meet the same machine load.
            const Round c = core();
            const Round w = window();
            cores.push_back(c.time);
            coreTails.push_back(c.tail);
            windows.push_back(w.time);
            windowTails.push_back(w.tail);
            std::printf("round %d: core %.3f s (tail %.1f ms), window %.3f s (tail %.1f ms)\n", round + 1, c.time,
                        c.tail * 1000, w.time, w.tail * 1000);
        }
        const double c = median(cores);
        const double w = median(windows);
        std::printf("%d x 4 KB upload to pyftpdlib on 127.0.0.1, median of %d (accessibility bridge %s)\n", m_files,
                    m_rounds, std::getenv("DBUS_SESSION_BUS_ADDRESS") ? "on a session bus" : "without a bus");
        std::printf("%-10s %10s\n%-10s %10.3f\n%-10s %10.3f\n%-10s %10.2f\n", "", "seconds", "core", c, "window", w,
                    "window/core", c > 0 ? w / c : 0.0);
        std::printf("last record confirmed -> closing question: core %.1f ms, window %.1f ms\n",
                    median(coreTails) * 1000, median(windowTails) * 1000);
    }

private:
    fs::path remote() const { return m_server.home() / kNumber; }

    void check(const char* who) const
    {
        if (filesIn(remote()) != static_cast<std::size_t>(m_files))
            std::cerr << who << ": " << filesIn(remote()) << " of " << m_files << " files on the server\n";
    }

    int m_files;
    int m_rounds;
    bool m_showTail;
    State m_state;
    test::WinePrefix m_prefix{"c"};
    test::FtpServer m_server;
};

class BenchApp : public wxApp {
public:
    bool OnInit() override
    {
        wxInitAllImageHandlers();
        SetExitOnFrameDelete(false);
        std::vector<int> numbers;
        bool showTail = false;
        for (int i = 1; i < argc; ++i) {
            if (argv[i] == "--tail")
                showTail = true;
            else
                numbers.push_back(std::max(1, std::atoi(argv[i].utf8_str())));
        }
        const int files = numbers.size() > 0 ? numbers[0] : 500;
        const int rounds = numbers.size() > 1 ? numbers[1] : 3;
        CallAfter([this, files, rounds, showTail] {
            Bench(files, rounds, showTail).run();
            ExitMainLoop();
        });
        return true;
    }
};

} // namespace

wxIMPLEMENT_APP(BenchApp);
