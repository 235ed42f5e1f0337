#include "platform/ui/scaled_layout.h"

#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <wx/weakref.h>

#include <algorithm>
#include <cmath>

#if defined(__WXGTK__)
#include <dlfcn.h>
#endif

namespace lumora::platform {

TwipScale fittingScale(const TwipScale& scale, const wxTopLevelWindow* window, const wxSize& clientTwips)
{
    const int display = wxDisplay::GetFromWindow(window);
    const wxRect area = wxDisplay(static_cast<unsigned>(display == wxNOT_FOUND ? 0 : display)).GetClientArea();
    // Title bar, borders and menu bar keep their size whatever the layout's.
    const wxSize frame = window->GetSize() - window->GetClientSize();
    const double across = (area.width - frame.x) * 15.0 / clientTwips.x;
    const double down = (area.height - frame.y) * 15.0 / clientTwips.y;
    // Steps of 1/100, as the layout scale itself, rounded down so that it fits.
    const double fitting = std::floor(std::min(across, down) * 100.0) / 100.0;
    return TwipScale(std::max(0.25, std::min(scale.factor(), fitting)));
}

#if defined(__WXGTK__)
namespace {

// The toolkit is loaded with the program: its signal calls are looked up in the
// running process, as the rest of the program's GTK calls are.
using StyleFn = void (*)(void* widget, void* data);
using DestroyFn = void (*)(void* data, void* closure);
using ConnectFn = unsigned long (*)(void* instance, const char* signal, StyleFn handler, void* data, DestroyFn destroy,
                                    int flags);

struct RestyleWatch {
    wxWeakRef<wxWindow> window;
    std::function<void()> restyled;
};

void onStyleUpdated(void*, void* data)
{
    auto* watch = static_cast<RestyleWatch*>(data);
    if (wxWindow* window = watch->window.get())
        window->CallAfter([window = wxWeakRef<wxWindow>(window), watch] {
            if (window)
                watch->restyled();
        });
}

} // namespace
#endif

void onRestyled(wxWindow* window, std::function<void()> restyled)
{
#if defined(__WXGTK__)
    const auto connect = reinterpret_cast<ConnectFn>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    if (!connect || !window->GetHandle())
        return;
    constexpr int connectAfter = 1; // G_CONNECT_AFTER
    // The handler goes with the widget, and the watch with it.
    connect(
        window->GetHandle(), "style-updated", onStyleUpdated, new RestyleWatch{window, std::move(restyled)},
        [](void* data, void*) { delete static_cast<RestyleWatch*>(data); }, connectAfter);
#else
    (void)window;
    (void)restyled;
#endif
}

wxSizerItem* TwipSizing::border(wxSizerItem* item, int twips)
{
    m_borders.push_back({item, twips});
    return item;
}

void TwipSizing::minSize(wxWindow* window, int widthTwips, int heightTwips)
{
    m_minSizes.push_back({window, widthTwips, heightTwips, false});
}

void TwipSizing::atLeast(wxWindow* window, int widthTwips, int heightTwips)
{
    m_minSizes.push_back({window, widthTwips, heightTwips, true});
}

namespace {

void remeasure(wxWindow* window)
{
    window->InvalidateBestSize();
    for (wxWindow* child : window->GetChildren())
        if (!child->IsTopLevel())
            remeasure(child);
}

} // namespace

void TwipSizing::apply(const TwipScale& scale, wxWindow* root) const
{
    remeasure(root);
    for (const Border& border : m_borders)
        border.item->SetBorder(scale.px(border.twips));
    for (const MinSize& size : m_minSizes) {
        wxSize least(size.width < 0 ? -1 : scale.px(size.width), size.height < 0 ? -1 : scale.px(size.height));
        if (size.atLeastBest) {
            size.window->SetMinSize(wxDefaultSize);
            least.IncTo(size.window->GetBestSize());
        }
        size.window->SetMinSize(least);
    }
}

} // namespace lumora::platform
