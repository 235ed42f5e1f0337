// Reading text libraries: time per megabyte of Charload (read, line ends, GBK to
// UTF-8) next to `cat` of the same file, for files of 1 MB and 32 MB, and the
// time a library window's text box takes to take the text in (when a display is
// there). Run by hand: build-*/bin/library_read_bench [--no-window]

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/library_file.h"
#include "platform/gbk.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename F> double bestOf(int runs, F&& run)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, msSince(start));
    }
    return best;
}

// Character art as the libraries hold it: GBK lines of symbols, Chinese and
// ASCII, ended by CR LF, with empty lines between pictures.
std::string pictureBytes(std::size_t size)
{
    const std::string lines = lumora::platform::utf8ToGbk("  ★☆★  (^_^)  ╭╮╭╮\r\n"
                                                          " ┃生日快乐┃ ~~~~~~ \r\n"
                                                          "  ╰━━━━━╯ 祝你天天开心 \r\n"
                                                          "\r\n");
    std::string bytes;
    bytes.reserve(size + lines.size());
    while (bytes.size() < size)
        bytes += lines;
    return bytes;
}

struct Sample {
    const char* what;
    std::string bytes;
};

} // namespace

int main(int argc, char** argv)
{
    const bool window = !(argc > 1 && std::strcmp(argv[1], "--no-window") == 0) && std::getenv("DISPLAY");
    lumora::test::TempDir dir;
    const fs::path folder = dir / "char";
    fs::create_directories(folder);

    const Sample samples[] = {
        {"1 MB of pictures", pictureBytes(1u << 20)},
        {"32 MB of pictures", pictureBytes(32u << 20)},
        {"32 MB, one line", std::string(32u << 20, 'x')},
        {"32 MB of lone CRs", std::string(32u << 20, '\r')},
    };
    std::printf("%-20s %10s %12s %12s %12s\n", "file", "MB", "Charload ms", "ms per MB", "cat ms per MB");
    for (const Sample& sample : samples) {
        const fs::path file = folder / "bench.kzp";
        {
            std::FILE* out = std::fopen(file.c_str(), "wb");
            std::fwrite(sample.bytes.data(), 1, sample.bytes.size(), out);
            std::fclose(out);
        }
        const double mb = static_cast<double>(sample.bytes.size()) / (1u << 20);
        std::size_t length = 0;
        const double load = bestOf(3, [&] { length = lumora::library::Charload("bench.kzp", folder).text.size(); });
        const std::string cat = "cat '" + file.string() + "' > /dev/null";
        const double catMs = bestOf(3, [&] {
            if (std::system(cat.c_str()) != 0)
                std::perror("cat");
        });
        std::printf("%-20s %10.1f %12.1f %12.2f %12.2f   (%zu bytes of text)\n", sample.what, mb, load, load / mb,
                    catMs / mb, length);
    }

    const std::string text = pictureBytes(1u << 20);
    const double save = bestOf(3, [&] { lumora::library::saveCustomSet("save.kzp", folder, text); });
    std::printf("saveCustomSet of 1 MB: %.1f ms\n", save);

    if (!window)
        return 0;
    // The text box: how long showing a set blocks the window, for both sizes.
    std::fflush(stdout);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return 0;
    for (std::size_t size : {std::size_t{1} << 20, std::size_t{32} << 20}) {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "bench");
        auto* box =
            new wxTextCtrl(frame, wxID_ANY, wxString(), wxPoint(0, 3), wxSize(613, 451), wxTE_MULTILINE | wxVSCROLL);
        frame->SetClientSize(615, 457);
        frame->Show();
        const std::string utf8 = lumora::library::libraryText(pictureBytes(size));
        auto start = Clock::now();
        const wxString value = wxString::FromUTF8(utf8);
        const double convert = msSince(start);
        start = Clock::now();
        box->ChangeValue(value);
        box->SetInsertionPoint(0);
        box->ShowPosition(0);
        const double set = msSince(start);
        start = Clock::now();
        const wxString back = box->GetValue();
        const double get = msSince(start);
        std::printf("text box, %2zu MB: to wxString %.0f ms, into the box %.0f ms, GetValue (save) %.0f ms\n",
                    size >> 20, convert, set, get);
        frame->Destroy();
        wxTheApp->ProcessIdle();
    }
    wxEntryCleanup();
    return 0;
}
