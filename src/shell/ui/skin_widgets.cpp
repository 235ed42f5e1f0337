#include "shell/ui/skin_widgets.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include "platform/ui/accessible.h"
#include "platform/ui/look.h"

namespace lumora::shell {

namespace {

// Parent colour: the pieces drawn here have no background of their own.
wxColour backgroundOf(const wxWindow* window)
{
    const wxWindow* parent = window->GetParent();
    return parent ? parent->GetBackgroundColour() : platform::kWindowColour;
}

} // namespace

// ---------------------------------------------------------------------------
// PictureBox

PictureBox::PictureBox(wxWindow* parent, const wxString& name, const wxPoint& position, const wxSize& size)
    : wxWindow(parent, wxID_ANY, position, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE, name)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(platform::kWindowColour);
    Bind(wxEVT_PAINT, &PictureBox::onPaint, this);
}

void PictureBox::setPicture(const wxBitmap& picture, bool autoSize, bool plain)
{
    m_picture = picture;
    m_plain = plain;
    if (autoSize && m_picture.IsOk())
        SetSize(m_picture.GetSize());
    Refresh();
    for (wxWindow* child : GetChildren())
        child->Refresh();
}

void PictureBox::actAsButton(std::function<void()> action)
{
    m_action = std::move(action);
    Bind(wxEVT_KEY_DOWN, &PictureBox::onKey, this);
    for (auto type : {wxEVT_SET_FOCUS, wxEVT_KILL_FOCUS})
        Bind(type, [this](wxFocusEvent& event) {
            Refresh();
            event.Skip();
        });
}

void PictureBox::onKey(wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    if ((key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers() && m_action)
        m_action();
    else
        event.Skip();
}

void PictureBox::draw(wxDC& dc) const
{
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (m_picture.IsOk())
        dc.DrawBitmap(m_picture, 0, 0, true);
    if (HasFocus()) {
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(*wxWHITE, 1, wxPENSTYLE_DOT));
        dc.DrawRectangle(wxRect(GetClientSize()).Deflate(1));
    }
}

void PictureBox::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    draw(dc);
}

// ---------------------------------------------------------------------------
// PictureSpot

PictureSpot::PictureSpot(PictureBox* parent, const wxString& name, const wxString& caption, const wxPoint& position,
                         const wxSize& size)
    : wxWindow(parent, wxID_ANY, position, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE, name), m_picture(parent),
      m_caption(caption)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetForegroundColour(*wxWHITE);
    if (!m_caption.empty()) {
        fitCaption(GetFont());
        platform::setAccessible(this, m_caption, platform::AccessibleRole::Label);
    }
    Bind(wxEVT_PAINT, &PictureSpot::onPaint, this);
    Bind(wxEVT_LEFT_DOWN, &PictureSpot::onLeftDown, this);
    Bind(wxEVT_LEFT_UP, &PictureSpot::onLeftUp, this);
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
        m_down = false;
        event.Skip();
    });
}

void PictureSpot::fitCaption(const wxFont& font)
{
    SetFont(m_caption.empty() ? font : platform::fittedFont(font, m_caption, GetClientSize()));
    Refresh();
}

void PictureSpot::draw(wxDC& dc) const
{
    dc.SetBackground(wxBrush(m_picture->GetBackgroundColour()));
    dc.Clear();
    if (m_picture->picture().IsOk())
        dc.DrawBitmap(m_picture->picture(), -GetPosition().x, -GetPosition().y, true);
    const wxSize size = GetClientSize();
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const wxString text = !m_caption.empty() ? m_caption : (m_picture->plainPicture() ? m_mark : wxString());
    if (!text.empty()) {
        const wxSize extent = dc.GetTextExtent(text);
        dc.DrawText(text, (size.x - extent.x) / 2, (size.y - extent.y) / 2);
    }
}

void PictureSpot::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    draw(dc);
}

void PictureSpot::onLeftDown(wxMouseEvent& event)
{
    m_down = true;
    event.Skip();
}

void PictureSpot::onLeftUp(wxMouseEvent& event)
{
    const bool click = m_down && wxRect(GetClientSize()).Contains(event.GetPosition());
    m_down = false;
    event.Skip();
    if (click && m_action)
        m_action();
}

// ---------------------------------------------------------------------------
// CaptionFrame

CaptionFrame::CaptionFrame(wxWindow* parent, const wxString& name, const wxString& caption,
                           const wxColour& captionColour, const wxPoint& position, const wxSize& size)
    : wxWindow(parent, wxID_ANY, position, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE, name), m_caption(caption),
      m_captionColour(captionColour)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(platform::kWindowColour);
    Bind(wxEVT_PAINT, &CaptionFrame::onPaint, this);
    platform::setAccessible(this, m_caption, platform::AccessibleRole::Group);
}

wxRect CaptionFrame::captionRect() const
{
    if (m_caption.empty())
        return {};
    wxClientDC dc(const_cast<CaptionFrame*>(this));
    dc.SetFont(GetFont());
    const wxSize extent = dc.GetTextExtent(m_caption);
    return {8, 0, extent.x + 4, extent.y};
}

void CaptionFrame::draw(wxDC& dc) const
{
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    const int top = m_caption.empty() ? 0 : dc.GetTextExtent(m_caption).y / 2;
    // An etched line: dark outside, light inside, as frames are drawn on the
    // window colour.
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(GetBackgroundColour().ChangeLightness(60)));
    dc.DrawRectangle(0, top, size.x - 1, size.y - top - 1);
    dc.SetPen(wxPen(GetBackgroundColour().ChangeLightness(160)));
    dc.DrawRectangle(1, top + 1, size.x - 1, size.y - top - 1);
    if (!m_caption.empty()) {
        const wxRect box = captionRect();
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(GetBackgroundColour()));
        dc.DrawRectangle(box);
        dc.SetTextForeground(m_captionColour);
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc.DrawText(m_caption, box.x + 2, box.y);
    }
}

void CaptionFrame::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    draw(dc);
}

// ---------------------------------------------------------------------------
// WrappedLabel

WrappedLabel::WrappedLabel(wxWindow* parent, const wxString& name, const wxString& text, const wxColour& colour,
                           const wxPoint& position, const wxSize& size)
    : wxWindow(parent, wxID_ANY, position, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE, name), m_text(text),
      m_colour(colour), m_font(GetFont())
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetForegroundColour(colour);
    Bind(wxEVT_PAINT, &WrappedLabel::onPaint, this);
    fitFont();
    platform::setAccessible(this, m_text, platform::AccessibleRole::Label);
}

void WrappedLabel::SetLabel(const wxString& text)
{
    m_text = text;
    fitFont();
    platform::setAccessible(this, m_text, platform::AccessibleRole::Label);
    Refresh();
}

wxArrayString WrappedLabel::wrap(const wxFont& font) const
{
    wxClientDC dc(const_cast<WrappedLabel*>(this));
    dc.SetFont(font);
    const int width = GetClientSize().x;
    wxArrayString lines;
    wxString line;
    for (auto it = m_text.begin(); it != m_text.end(); ++it) {
        const wxUniChar c = *it;
        if (c == '\r')
            continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
            continue;
        }
        if (!line.empty() && dc.GetTextExtent(line + c).x > width) {
            lines.push_back(line);
            line.clear();
        }
        line += c;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

void WrappedLabel::setTextFont(const wxFont& font)
{
    m_font = font;
    fitFont();
    Refresh();
}

void WrappedLabel::fitFont()
{
    wxFont font = m_font;
    const int height = GetClientSize().y;
    while (font.GetFractionalPointSize() > 6.0) {
        wxClientDC dc(this);
        dc.SetFont(font);
        const int lineHeight = dc.GetCharHeight();
        if (static_cast<int>(wrap(font).size()) * lineHeight <= height)
            break;
        font.SetFractionalPointSize(font.GetFractionalPointSize() - 0.5);
    }
    SetFont(font);
}

void WrappedLabel::draw(wxDC& dc) const
{
    dc.SetBackground(wxBrush(backgroundOf(this)));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(m_colour);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const int lineHeight = dc.GetCharHeight();
    int y = 0;
    for (const wxString& line : wrap(GetFont())) {
        dc.DrawText(line, 0, y);
        y += lineHeight;
    }
}

void WrappedLabel::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    draw(dc);
}

} // namespace lumora::shell
