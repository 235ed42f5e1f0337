#include "platform/ui/look.h"

#include <wx/app.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include <wx/settings.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/utf8_path.h"

#if defined(__WXGTK__)
#include <dlfcn.h>
#elif defined(__WXMSW__)
#include <wx/msw/wrapwin.h>
#endif

namespace lumora::platform {

namespace {

// The user's text size relative to the platform's standard one: the default
// font's size relative to the toolkit's standard size, times the resolution text
// is drawn at relative to 96 dpi (GTK's text scaling factor lives there).
double textScale()
{
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
#if defined(__WXGTK__)
    // GTK's standard interface font is 10 pt. The toolkit is loaded with the
    // program, so its symbols are looked up in the running process rather than
    // linked against headers the build does not need.
    double resolution = 96.0;
    using ScreenFn = void* (*)();
    using ResolutionFn = double (*)(void*);
    const auto screen = reinterpret_cast<ScreenFn>(dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
    const auto resolutionOf = reinterpret_cast<ResolutionFn>(dlsym(RTLD_DEFAULT, "gdk_screen_get_resolution"));
    if (screen && resolutionOf && screen()) {
        const double dpi = resolutionOf(screen());
        if (dpi > 0)
            resolution = dpi;
    }
    const double standard = 10.0;
    return resolution / 96.0 * (font.IsOk() ? font.GetFractionalPointSize() / standard : 1.0);
#elif defined(__WXMSW__)
    // Windows: the user's "make text bigger" setting, in percent (the interface
    // font's own size differs between languages and systems, so it tells
    // nothing). The resolution is the window's own (per-monitor awareness),
    // taken separately.
    (void)font;
    DWORD percent = 100;
    DWORD size = sizeof percent;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor", RRF_RT_REG_DWORD,
                     nullptr, &percent, &size) != ERROR_SUCCESS)
        percent = 100;
    return std::max<DWORD>(percent, 100) / 100.0;
#else
    return font.IsOk() ? font.GetFractionalPointSize() / 10.0 : 1.0;
#endif
}

TwipScale scaleOf(double resolution)
{
    const double factor = std::max(1.0, textScale()) * resolution;
    // Steps of 1/100: a font size a hair above the standard one does not move
    // every control by a pixel.
    return TwipScale(std::max(1.0, std::round(factor * 100.0) / 100.0));
}

double resolutionScale(const wxWindow* window)
{
#if defined(__WXMSW__)
    if (window)
        return window->GetDPIScaleFactor();
    return wxDisplay().GetScaleFactor();
#else
    // GTK draws the whole window at the display's scale by itself (GDK_SCALE):
    // layouts stay in its logical pixels.
    (void)window;
    return 1.0;
#endif
}

std::vector<wxWeakRef<wxWindow>>& keepClearWindows()
{
    static std::vector<wxWeakRef<wxWindow>> windows;
    return windows;
}

bool shownWithParents(const wxWindow* window)
{
    for (; window; window = window->GetParent())
        if (!window->IsShown())
            return false;
    return true;
}

// Where a window lies on screen as the program placed it: the toolkit learns a
// top-level window's place from the window manager only later.
wxRect placeOnScreen(const wxWindow* window)
{
    wxPoint origin;
    const wxWindow* w = window;
    for (; w && !w->IsTopLevel(); w = w->GetParent())
        origin += w->GetPosition();
    if (w)
        origin += w->GetPosition() + (w->GetSize() - w->GetClientSize()) / 2;
    return {origin, window->GetSize()};
}

} // namespace

wxSize TwipScale::scaled(const wxSize& pixels) const
{
    return {px(pixels.x * 15), px(pixels.y * 15)};
}

TwipScale layoutScale(const wxWindow* window)
{
    return scaleOf(resolutionScale(window));
}

namespace {

// One window's watch on its layout scale.
struct ScaleFollower {
    wxWindow* window;
    double factor;
    std::function<void(const TwipScale&)> relayout;

    void follow(const TwipScale& scale)
    {
        if (scale.factor() == factor)
            return;
        factor = scale.factor();
        relayout(scale);
        // Grown, the window may reach past the edge of the screen.
        if (auto* top = dynamic_cast<wxTopLevelWindow*>(window))
            keepInWorkArea(top);
    }
};

#if defined(__WXGTK__)
// GTK tells of a new text size (the resolution text is drawn at, or the interface
// font) through its settings object. Its functions are looked up in the running
// process, as above.
using SettingsFn = void* (*)();
using NotifyFn = void (*)(void* settings, void* property, void* data);
using DestroyFn = void (*)(void* data, void* closure);
using ConnectFn = unsigned long (*)(void* instance, const char* signal, NotifyFn handler, void* data, DestroyFn destroy,
                                    int flags);
using DisconnectFn = void (*)(void* instance, unsigned long id);

struct SettingsWatch {
    wxWeakRef<wxWindow> window;
    std::weak_ptr<ScaleFollower> follower;
};

void onTextSettingChanged(void*, void*, void* data)
{
    const auto* watch = static_cast<const SettingsWatch*>(data);
    wxWindow* window = watch->window.get();
    if (!window)
        return;
    // GTK finishes its own part of the change first (fonts, resolution).
    window->CallAfter([follower = watch->follower, window] {
        if (const auto f = follower.lock())
            f->follow(layoutScale(window));
    });
}

void watchTextSettings(wxWindow* window, const std::shared_ptr<ScaleFollower>& follower)
{
    const auto settings = reinterpret_cast<SettingsFn>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
    const auto connect = reinterpret_cast<ConnectFn>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    const auto disconnect = reinterpret_cast<DisconnectFn>(dlsym(RTLD_DEFAULT, "g_signal_handler_disconnect"));
    void* instance = settings && connect && disconnect ? settings() : nullptr;
    if (!instance)
        return;
    constexpr int connectAfter = 1; // G_CONNECT_AFTER
    std::vector<unsigned long> ids;
    for (const char* signal : {"notify::gtk-xft-dpi", "notify::gtk-font-name"})
        ids.push_back(connect(
            instance, signal, onTextSettingChanged, new SettingsWatch{window, follower},
            [](void* data, void*) { delete static_cast<SettingsWatch*>(data); }, connectAfter));
    window->Bind(wxEVT_DESTROY, [window, instance, disconnect, ids](wxWindowDestroyEvent& event) {
        if (event.GetWindow() == window)
            for (const unsigned long id : ids)
                disconnect(instance, id);
        event.Skip();
    });
}
#endif

} // namespace

void followLayoutScale(wxWindow* window, const TwipScale& current, std::function<void(const TwipScale&)> relayout)
{
    const auto follower = std::make_shared<ScaleFollower>(ScaleFollower{window, current.factor(), std::move(relayout)});
    window->Bind(wxEVT_DPI_CHANGED, [follower](wxDPIChangedEvent& event) {
        event.Skip();
#if defined(__WXMSW__)
        // The window's own resolution is the event's: the window may still be
        // on its way to the other display.
        follower->follow(scaleOf(event.GetNewDPI().y / 96.0));
#else
        // GTK draws whole windows at a display's scale by itself; only the text
        // size can have changed with it.
        follower->follow(layoutScale(follower->window));
#endif
    });
    // Windows says nothing to the program when the user's text size changes:
    // a window looks again whenever it becomes active.
    window->Bind(wxEVT_ACTIVATE, [follower](wxActivateEvent& event) {
        event.Skip();
        if (event.GetActive())
            follower->follow(layoutScale(follower->window));
    });
#if defined(__WXGTK__)
    watchTextSettings(window, follower);
#endif
}

void useNarrowComboPadding()
{
#if defined(__WXGTK__)
    static bool done = false;
    if (done)
        return;
    done = true;
    using NewFn = void* (*)();
    using LoadFn = int (*)(void* provider, const char* data, long length, void** error);
    using ScreenFn = void* (*)();
    using AddFn = void (*)(void* screen, void* provider, unsigned priority);
    const auto newProvider = reinterpret_cast<NewFn>(dlsym(RTLD_DEFAULT, "gtk_css_provider_new"));
    const auto load = reinterpret_cast<LoadFn>(dlsym(RTLD_DEFAULT, "gtk_css_provider_load_from_data"));
    const auto screen = reinterpret_cast<ScreenFn>(dlsym(RTLD_DEFAULT, "gdk_screen_get_default"));
    const auto add = reinterpret_cast<AddFn>(dlsym(RTLD_DEFAULT, "gtk_style_context_add_provider_for_screen"));
    if (!newProvider || !load || !screen || !add || !screen())
        return;
    // Only combo boxes with a text entry; a choice list keeps the theme's look.
    static const char css[] =
        "combobox entry.combo { padding-left: 3px; padding-right: 1px; }\n"
        "combobox entry.combo + button.combo { padding-left: 2px; padding-right: 2px; min-width: 0; }\n";
    void* provider = newProvider();
    constexpr unsigned applicationPriority = 600; // GTK_STYLE_PROVIDER_PRIORITY_APPLICATION
    if (provider && load(provider, css, -1, nullptr))
        add(screen(), provider, applicationPriority);
        // The screen keeps the provider for the rest of the program.
#endif
}

wxFont layoutFont(const TwipScale& scale)
{
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    const int line = scale.px(240);
    wxScreenDC dc;
    while (font.GetFractionalPointSize() > 6.0) {
        dc.SetFont(font);
        if (dc.GetCharHeight() <= line)
            break;
        font.SetFractionalPointSize(font.GetFractionalPointSize() - 0.5);
    }
    return font;
}

wxFont fittedFont(wxFont font, const wxString& text, const wxSize& room)
{
    wxScreenDC dc;
    while (font.GetFractionalPointSize() > 6.0) {
        dc.SetFont(font);
        const wxSize extent = dc.GetTextExtent(text);
        if (extent.x <= room.x && extent.y <= room.y)
            break;
        font.SetFractionalPointSize(font.GetFractionalPointSize() - 0.5);
    }
    return font;
}

wxSize captionMargin(const wxWindow* control)
{
    wxScreenDC dc;
    dc.SetFont(control->GetFont());
    return control->GetBestSize() - dc.GetMultiLineTextExtent(control->GetLabel());
}

void fitToRoom(wxWindow* control, const wxSize& room)
{
    fitToRoom(control, room, control->GetFont(), captionMargin(control));
}

void fitToRoom(wxWindow* control, const wxSize& room, const wxFont& start, const wxSize& margin)
{
    wxScreenDC dc;
    wxFont font = start;
    dc.SetFont(font);
    wxSize best = dc.GetMultiLineTextExtent(control->GetLabel()) + margin;
    while ((best.x > room.x || best.y > room.y) && font.GetFractionalPointSize() > 6.0) {
        font.SetFractionalPointSize(font.GetFractionalPointSize() - 0.5);
        dc.SetFont(font);
        best = dc.GetMultiLineTextExtent(control->GetLabel()) + margin;
    }
    control->SetFont(font);
    control->SetSize(best);
}

namespace {

// A place on one axis moved, as little as it takes, to lie within [start, start +
// extent); its start wins when it is longer.
int fitInto(int place, int length, int start, int extent)
{
    place = std::min(place, start + extent - length);
    return std::max(place, start);
}

wxRect workAreaOf(const wxWindow* window)
{
    const int display = wxDisplay::GetFromWindow(window);
    return wxDisplay(static_cast<unsigned>(display == wxNOT_FOUND ? 0 : display)).GetClientArea();
}

} // namespace

void keepInWorkArea(wxTopLevelWindow* window)
{
    const wxRect area = workAreaOf(window);
    const wxRect place = window->GetRect();
    const wxPoint kept(fitInto(place.x, place.width, area.x, area.width),
                       fitInto(place.y, place.height, area.y, area.height));
    if (kept != place.GetPosition())
        window->Move(kept);
}

wxPoint centredPlace(const wxRect& workArea, const wxSize& size, const wxRect& keepClear)
{
    const auto fit = fitInto;
    const int left = fit(workArea.x + workArea.width / 2 - size.x / 2, size.x, workArea.x, workArea.width);
    int top = fit(workArea.y + workArea.height / 2 - size.y / 2, size.y, workArea.y, workArea.height);
    if (!keepClear.IsEmpty() && wxRect(wxPoint(left, top), size).Intersects(keepClear)) {
        constexpr int gap = 8;
        const int below = keepClear.GetBottom() + 1 + gap;
        const int above = keepClear.GetTop() - gap - size.y;
        if (below + size.y <= workArea.GetBottom() + 1)
            top = below;
        else if (above >= workArea.y)
            top = above;
    }
    return {left, top};
}

void centreOnScreen(wxTopLevelWindow* window)
{
    wxRect keepClear;
    int display = wxDisplay::GetFromWindow(window);
    auto& windows = keepClearWindows();
    std::erase_if(windows, [](const wxWeakRef<wxWindow>& w) { return !w; });
    for (const auto& other : windows) {
        if (wxGetTopLevelParent(other.get()) == window || !shownWithParents(other.get()))
            continue;
        const wxRect place = placeOnScreen(other.get());
        keepClear = keepClear.IsEmpty() ? place : keepClear.Union(place);
        if (display == wxNOT_FOUND)
            display = wxDisplay::GetFromWindow(other.get());
    }
    if (display == wxNOT_FOUND)
        display = 0;
    const wxRect area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
    // A window that can be resized is made small enough to be seen whole.
    wxSize size = window->GetSize();
    if (window->HasFlag(wxRESIZE_BORDER)) {
        size.DecTo(area.GetSize());
        if (size != window->GetSize())
            window->SetSize(size);
    }
    window->Move(centredPlace(area, size, keepClear));
}

void keepClearOfCentredWindows(wxWindow* window)
{
    keepClearWindows().emplace_back(window);
}

void closeOnEscape(wxTopLevelWindow* window)
{
    window->Bind(wxEVT_CHAR_HOOK, [window](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers())
            window->Close();
        else
            event.Skip();
    });
}

wxBitmap scaledSkin(const wxBitmap& picture, const TwipScale& scale)
{
    if (!picture.IsOk() || scale.factor() == 1.0)
        return picture;
    wxImage image = picture.ConvertToImage();
    image.Rescale(scale.scaled(picture.GetSize()).x, scale.scaled(picture.GetSize()).y, wxIMAGE_QUALITY_BILINEAR);
    return wxBitmap(image);
}

wxBitmap loadSkin(const std::filesystem::path& file, wxSize fallbackSize, const wxColour& fallback)
{
    wxLogNull quiet; // a missing skin is not worth a log window
    wxImage image;
    if (std::filesystem::is_regular_file(file) && image.LoadFile(wxString(file.native()), wxBITMAP_TYPE_ANY) &&
        image.IsOk())
        return wxBitmap(image);
    wxImage plain(fallbackSize.x > 0 ? fallbackSize.x : 1, fallbackSize.y > 0 ? fallbackSize.y : 1);
    plain.SetRGB(wxRect(plain.GetSize()), fallback.Red(), fallback.Green(), fallback.Blue());
    return wxBitmap(plain);
}

wxIconBundle loadProgramIcons(const std::filesystem::path& appDir)
{
    wxLogNull quiet;
    const auto file = appDir / "skins" / "29-1.ico";
    if (!std::filesystem::is_regular_file(file))
        return {};
    wxIconBundle icons(wxString(file.native()), wxBITMAP_TYPE_ICO);
    return icons.IsOk() ? icons : wxIconBundle();
}

void setProgramIcon(wxTopLevelWindow* window, const std::filesystem::path& appDir)
{
    const wxIconBundle icons = loadProgramIcons(appDir);
    if (icons.IsOk())
        window->SetIcons(icons);
}

std::filesystem::path appFile(const std::filesystem::path& appDir, const wxString& literal)
{
    std::filesystem::path result = appDir;
    wxString rest = literal;
    rest.Replace("\\", "/");
    for (const auto& part : wxSplit(rest, '/', '\0'))
        if (!part.empty())
            result /= utf8Path(part.utf8_string());
    return result;
}

} // namespace lumora::platform
