// What every size case checks of a window: captions whole, controls clear of one
// another and inside their parents, and a screenshot for a person to look at.
#include "size_checks.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#if defined(__WXGTK__)
#include <dlfcn.h>
#endif

#include "loginlist/ui/label_button.h"
#include "platform/ui/look.h"
#include "shell/ui/skin_widgets.h"
#include "support/gui_harness.h"

namespace lumora::test {

using shell::CaptionFrame;
using shell::PictureSpot;
using shell::WrappedLabel;

double expectedScale()
{
    const char* value = std::getenv("LUMORA_EXPECT_SCALE");
    return value ? std::atof(value) : 1.0;
}

std::string describe(const wxWindow* window)
{
    std::ostringstream out;
    const wxRect r = window->GetRect();
    out << window->GetName().utf8_string() << " \"" << window->GetLabel().utf8_string() << "\" (" << r.x << "," << r.y
        << " " << r.width << "x" << r.height << ")";
    return out.str();
}

wxSize extentIn(const wxWindow* window, const wxString& text)
{
    wxClientDC dc(const_cast<wxWindow*>(window));
    dc.SetFont(window->GetFont());
    return dc.GetMultiLineTextExtent(text);
}

bool fits(const wxSize& inner, const wxSize& outer)
{
    return inner.x <= outer.x && inner.y <= outer.y;
}

// The width a combo box gives its text, where the toolkit tells it: on GTK
// its entry's text area, after the theme's padding and the button.
std::optional<int> textRoom(const wxComboBox* combo)
{
#if defined(__WXGTK__)
    struct Area {
        int x, y, width, height;
    };
    using ChildFn = void* (*)(void*);
    using AreaFn = void (*)(void*, Area*);
    const auto child = reinterpret_cast<ChildFn>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
    const auto textArea = reinterpret_cast<AreaFn>(dlsym(RTLD_DEFAULT, "gtk_entry_get_text_area"));
    void* entry = child && textArea ? child(combo->GetHandle()) : nullptr;
    if (!entry)
        return std::nullopt;
    Area area{};
    textArea(entry, &area);
    return area.width;
#else
    (void)combo;
    return std::nullopt; // a Windows combo box draws its text in all of its width
#endif
}

// Every caption of the window's controls is whole inside its control.
void expectCaptionsFit(const wxWindow* parent)
{
    for (const wxWindow* w : parent->GetChildren()) {
        if (!w->IsShown())
            continue;
        const wxSize size = w->GetClientSize();
        if (const auto* spot = dynamic_cast<const PictureSpot*>(w)) {
            EXPECT_TRUE(fits(extentIn(w, spot->caption()), size)) << describe(w);
        } else if (const auto* button = dynamic_cast<const loginlist::LabelButton*>(w)) {
            EXPECT_TRUE(fits(extentIn(w, button->caption()), size - wxSize(2, 2))) << describe(w);
        } else if (const auto* frame = dynamic_cast<const CaptionFrame*>(w)) {
            const wxRect caption = frame->captionRect();
            EXPECT_TRUE(wxRect(size).Contains(caption)) << describe(w);
            EXPECT_GE(caption.width, extentIn(w, frame->caption()).x) << describe(w);
        } else if (const auto* label = dynamic_cast<const WrappedLabel*>(w)) {
            const wxArrayString lines = label->wrap(label->GetFont());
            wxString joined;
            for (const wxString& line : lines) {
                joined += line;
                EXPECT_LE(extentIn(w, line).x, size.x) << describe(w);
            }
            wxString text = label->GetLabel();
            text.Replace("\r", "");
            text.Replace("\n", "");
            EXPECT_EQ(joined, text) << "every character drawn: " << describe(w);
            wxClientDC dc(const_cast<wxWindow*>(w));
            dc.SetFont(w->GetFont());
            EXPECT_LE(static_cast<int>(lines.size()) * dc.GetCharHeight(), size.y) << "every line: " << describe(w);
        } else if (const auto* button = dynamic_cast<const wxButton*>(w)) {
            // Not squeezed below what the toolkit draws the caption with.
            EXPECT_TRUE(fits(w->GetBestSize(), w->GetSize())) << "the whole button: " << describe(w);
            EXPECT_TRUE(fits(extentIn(w, button->GetLabelText()), w->GetClientSize())) << describe(w);
        } else if (const auto* choice = dynamic_cast<const wxChoice*>(w);
                   choice && !dynamic_cast<const wxComboBox*>(w)) {
            EXPECT_TRUE(fits(w->GetBestSize(), w->GetSize())) << "the whole list: " << describe(w);
            EXPECT_TRUE(fits(extentIn(w, choice->GetStringSelection()), w->GetSize())) << describe(w);
        } else if (dynamic_cast<const wxListBox*>(w)) {
            wxClientDC dc(const_cast<wxWindow*>(w));
            dc.SetFont(w->GetFont());
            EXPECT_LE(3 * dc.GetCharHeight(), w->GetClientSize().y) << "a few entries show: " << describe(w);
        } else if (dynamic_cast<const wxStaticText*>(w) || dynamic_cast<const wxRadioButton*>(w) ||
                   dynamic_cast<const wxCheckBox*>(w)) {
            EXPECT_TRUE(fits(w->GetBestSize(), w->GetSize())) << describe(w);
            EXPECT_TRUE(fits(extentIn(w, w->GetLabel()), w->GetSize())) << describe(w);
        } else if (const auto* box = dynamic_cast<const wxStaticBox*>(w)) {
            EXPECT_LE(extentIn(w, box->GetLabel()).x, size.x) << describe(w);
        } else if (dynamic_cast<const wxTextCtrl*>(w) || dynamic_cast<const wxComboBox*>(w)) {
            wxClientDC dc(const_cast<wxWindow*>(w));
            dc.SetFont(w->GetFont());
            EXPECT_LE(dc.GetCharHeight(), w->GetSize().y) << "a line of text fits: " << describe(w);
        }
        expectCaptionsFit(w);
    }
}

// No two controls of one parent overlap, except a frame or a rectangle drawn
// around others that lie wholly inside it; nothing but the title strip reaches
// past its parent's edge.
void expectNoOverlap(const wxWindow* parent)
{
    std::vector<const wxWindow*> shown;
    for (const wxWindow* w : parent->GetChildren())
        if (w->IsShown())
            shown.push_back(w);
    const wxRect area(parent->GetClientSize());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const wxWindow* a = shown[i];
        if (a->GetName() != "Picture1") {
            EXPECT_TRUE(area.Contains(a->GetRect())) << describe(a) << " lies inside " << describe(parent);
        }
        for (std::size_t k = i + 1; k < shown.size(); ++k) {
            const wxWindow* b = shown[k];
            if (!a->GetRect().Intersects(b->GetRect()))
                continue;
            const auto encloses = [](const wxWindow* outer, const wxWindow* inner) {
                const bool container =
                    dynamic_cast<const wxStaticBox*>(outer) || (dynamic_cast<const loginlist::Shape*>(outer) &&
                                                                !dynamic_cast<const loginlist::LabelButton*>(outer));
                return container && outer->GetRect().Contains(inner->GetRect());
            };
            EXPECT_TRUE(encloses(a, b) || encloses(b, a)) << describe(a) << " overlaps " << describe(b);
        }
        expectNoOverlap(a);
    }
}

// Whether a picture shows a painted window in `area` (its client area): more than
// one colour there, and little of it the pure black or white of a window or
// screen not painted yet.
bool showsAWindow(const wxImage& picture, wxRect area, const wxColour& own)
{
    area.Intersect(wxRect(picture.GetSize()));
    if (!picture.IsOk() || area.IsEmpty())
        return false;
    const auto colour = [&picture](int x, int y) {
        return wxColour(picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y));
    };
    const wxColour first = colour(area.x, area.y);
    bool varied = false;
    int samples = 0;
    int blank = 0;
    int windowColour = 0;
    for (int y = area.y; y < area.GetBottom(); y += 3)
        for (int x = area.x; x < area.GetRight(); x += 3) {
            const wxColour c = colour(x, y);
            varied = varied || c != first;
            ++samples;
            if (c == *wxBLACK || c == *wxWHITE)
                ++blank;
            windowColour += c == own || c == platform::kWindowColour;
        }
    // Empty white lists, or a white dialog, may cover much of a painted window;
    // its own background colour, or the program's, shows it was painted all
    // the same.
    return varied && (blank * 4 < samples || windowColour * 10 >= samples);
}

// A picture of the window as it is on screen, kept for a person to look at:
// LUMORA_SCREENS names the folder, LUMORA_SCREENS_TAG the size. Taken again
// until the window shows in it.
void keepScreenshot(wxWindow* window, const std::string& name)
{
    const char* folder = std::getenv("LUMORA_SCREENS");
    if (!folder)
        return;
    window->Raise();
    window->Refresh();
    window->Update();
    std::filesystem::create_directories(folder);
    const char* tag = std::getenv("LUMORA_SCREENS_TAG");
    const std::string base = std::string(tag ? tag : "100") + "-" + name;
#if defined(__WXMSW__)
    // The window's own picture (its client area: the title bar is the window
    // manager's), as Windows keeps it; the build has no PNG writer: a BMP.
    const auto file = std::filesystem::path(folder) / (base + ".bmp");
    wxBitmap shot;
    const bool shown = test::runUntil([&] {
        const wxSize size = window->GetClientSize();
        shot = wxBitmap(size);
        {
            wxClientDC source(window);
            wxMemoryDC dc(shot);
            dc.Blit(0, 0, size.x, size.y, &source, 0, 0);
        }
        return showsAWindow(shot.ConvertToImage(), wxRect(size), window->GetBackgroundColour());
    });
    // Opaque: the window's picture may come with an alpha channel left at zero.
    wxImage picture = shot.ConvertToImage();
    if (picture.HasAlpha())
        picture.ClearAlpha();
    EXPECT_TRUE(picture.SaveFile(wxString(file.native()), wxBITMAP_TYPE_BMP)) << "screenshot " << file;
#else
    const auto file = std::filesystem::path(folder) / (base + ".png");
    long status = 0;
    const bool shown = test::runUntil([&] {
        status = wxExecute("import -window root " + wxString(file.native()), wxEXEC_SYNC);
        wxLogNull quiet;
        // The screen's pixels: GTK's own window scale (GDK_SCALE) multiplies the
        // window's.
        const double pixels = window->GetContentScaleFactor();
        const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
        const wxSize size = window->GetClientSize();
        const wxRect client(wxPoint(origin.x * pixels, origin.y * pixels), wxSize(size.x * pixels, size.y * pixels));
        return status == 0 && showsAWindow(wxImage(wxString(file.native())), client, window->GetBackgroundColour());
    });
    EXPECT_EQ(status, 0) << "screenshot " << file;
#endif
    EXPECT_TRUE(shown) << "the window never showed in its screenshot " << file;
}

// A fixed window may be drawn at less than `wanted`, only where it would not fit
// on the screen at that scale (or, on a tiny screen, at its design).
double scaleThatFits(const wxTopLevelWindow* window, const wxSize& clientTwips, double wanted)
{
    const wxRect area = wxDisplay(0u).GetClientArea();
    const wxSize frame = window->GetSize() - window->GetClientSize();
    const double fitting =
        std::min((area.width - frame.x) * 15.0 / clientTwips.x, (area.height - frame.y) * 15.0 / clientTwips.y);
    return std::min(wanted, std::floor(fitting * 100) / 100);
}

} // namespace lumora::test
