#include "loginlist/ui/label_button.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

#include "platform/ui/look.h"

namespace lumora::loginlist {

Shape::Shape(wxWindow* parent, const wxPoint& position, const wxSize& size)
    : wxWindow(parent, wxID_ANY, position, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      m_fill(platform::kWindowColour), m_border(*wxBLACK)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &Shape::onPaint, this);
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
    dc.SetPen(wxPen(m_border));
    dc.SetBrush(wxBrush(m_fill));
    dc.DrawRectangle(wxPoint(0, 0), GetClientSize());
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
    setRestingLook();
    Bind(wxEVT_LEFT_DOWN, &LabelButton::onLeftDown, this);
    Bind(wxEVT_LEFT_DCLICK, &LabelButton::onLeftDown, this);
    Bind(wxEVT_LEFT_UP, &LabelButton::onLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &LabelButton::onCaptureLost, this);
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
}

void LabelButton::onLeftDown(wxMouseEvent&)
{
    m_pressed = true;
    setPressedLook();
    if (!HasCapture())
        CaptureMouse();
}

void LabelButton::onLeftUp(wxMouseEvent& event)
{
    if (HasCapture())
        ReleaseMouse();
    setRestingLook();
    const bool click = m_pressed && wxRect(GetClientSize()).Contains(event.GetPosition());
    m_pressed = false;
    // The action may show modal boxes; it runs after the button is back at rest.
    if (click && m_action)
        m_action();
}

void LabelButton::onCaptureLost(wxMouseCaptureLostEvent&)
{
    m_pressed = false;
    setRestingLook();
}

} // namespace lumora::loginlist
