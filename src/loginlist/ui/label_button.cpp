#include "loginlist/ui/label_button.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

#include "platform/ui/accessible.h"
#include "platform/ui/look.h"

namespace lumora::loginlist {

Shape::Shape(wxWindow* parent, const wxPoint& position, const wxSize& size)
    : wxWindow(parent, wxID_ANY, position, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      m_fill(platform::kWindowColour), m_border(*wxBLACK)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &Shape::onPaint, this);
}

void LabelButton::fitCaption(const wxFont& font)
{
    // The caption stays whole inside the border, whatever the user's text size.
    SetFont(platform::fittedFont(font, m_caption, GetClientSize() - wxSize(2, 2)));
    Refresh();
}

void Shape::setFillColour(const wxColour& colour)
{
    m_fill = colour;
    Refresh();
}

void Shape::setBorderColour(const wxColour& colour)
{
    m_border = colour;
    Refresh();
}

void Shape::draw(wxDC& dc) const
{
    // Two filled rectangles rather than an outline: a one-pixel pen on whole
    // coordinates is smeared over two pixels by an anti-aliasing device context.
    const wxRect area(GetClientSize());
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(m_border));
    dc.DrawRectangle(area);
    dc.SetBrush(wxBrush(m_fill));
    dc.DrawRectangle(wxRect(area).Deflate(1));
}

void Shape::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    draw(dc);
}

LabelButton::LabelButton(wxWindow* parent, const wxString& caption, const wxPoint& position, const wxSize& size)
    : Shape(parent, position, size), m_caption(caption), m_text(*wxWHITE)
{
    SetLabel(caption);
    platform::setAccessible(this, caption, platform::AccessibleRole::Button);
    fitCaption(GetFont());
    setRestingLook();
    Bind(wxEVT_LEFT_DOWN, &LabelButton::onLeftDown, this);
    // The second press of a double click is no new press: it neither shows the
    // pressed look nor gives a second click.
    Bind(wxEVT_LEFT_UP, &LabelButton::onLeftUp, this);
    // From the keyboard: Space or Enter runs the action, as a click does.
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        if ((key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers() && m_action)
            m_action();
        else
            event.Skip();
    });
    for (auto type : {wxEVT_SET_FOCUS, wxEVT_KILL_FOCUS})
        Bind(type, [this](wxFocusEvent& event) {
            Refresh();
            event.Skip();
        });
}

void LabelButton::setTextColour(const wxColour& colour)
{
    m_text = colour;
    Refresh();
}

void LabelButton::setRestingLook()
{
    setFillColour(platform::kWindowColour);
    setTextColour(*wxWHITE);
    setBorderColour(*wxWHITE);
}

void LabelButton::setPressedLook()
{
    setFillColour(*wxWHITE);
    setTextColour(*wxBLACK);
    setBorderColour(*wxBLACK);
}

void LabelButton::draw(wxDC& dc) const
{
    Shape::draw(dc);
    dc.SetFont(GetFont());
    dc.SetTextForeground(m_text);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const wxSize text = dc.GetTextExtent(m_caption);
    const wxSize size = GetClientSize();
    dc.DrawText(m_caption, (size.x - text.x) / 2, (size.y - text.y) / 2);
    if (HasFocus()) {
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(m_text, 1, wxPENSTYLE_DOT));
        dc.DrawRectangle(wxRect(size).Deflate(2));
    }
}

void LabelButton::onLeftDown(wxMouseEvent&)
{
    // No CaptureMouse: the toolkit's implicit grab during a press already sends
    // the release here, wherever it happens.
    m_pressed = true;
    setPressedLook();
}

void LabelButton::onLeftUp(wxMouseEvent& event)
{
    setRestingLook();
    const bool click = m_pressed && wxRect(GetClientSize()).Contains(event.GetPosition());
    m_pressed = false;
    // The action may show modal boxes; it runs after the button is back at rest.
    if (click && m_action)
        m_action();
}

} // namespace lumora::loginlist
