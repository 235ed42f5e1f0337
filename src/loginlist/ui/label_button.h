#pragma once

#include <functional>

#include <wx/colour.h>
#include <wx/string.h>
#include <wx/window.h>

class wxDC;

namespace lumora::loginlist {

// A rectangle with a fill and a border, drawn by the program itself so that its
// colours are exactly the ones it is given.
class Shape : public wxWindow {
public:
    Shape(wxWindow* parent, const wxPoint& position, const wxSize& size);

    void setFillColour(const wxColour& colour);
    void setBorderColour(const wxColour& colour);
    const wxColour& fillColour() const { return m_fill; }
    const wxColour& borderColour() const { return m_border; }

    // A plain rectangle is no stop of the tab order.
    bool AcceptsFocus() const override { return false; }

    // Paints the control's face; the paint handler and tests use it.
    virtual void draw(wxDC& dc) const;

private:
    void onPaint(wxPaintEvent& event);

    wxColour m_fill;
    wxColour m_border;
};

// A label over a rectangle that acts as a button: held down it shows a white fill
// with black text and border; released it returns to its resting look and then
// runs its click action.
class LabelButton : public Shape {
public:
    LabelButton(wxWindow* parent, const wxString& caption, const wxPoint& position, const wxSize& size);

    void setTextColour(const wxColour& colour);
    const wxColour& textColour() const { return m_text; }
    const wxString& caption() const { return m_caption; }
    // Draws the caption in `font`, stepped down where needed to stay whole inside
    // the border at the button's present size.
    void fitCaption(const wxFont& font);

    // Window-colour fill, white text, white border.
    void setRestingLook();
    // White fill, black text, black border.
    void setPressedLook();

    // Space or Enter on the focused button runs the action too.
    void onClick(std::function<void()> action) { m_action = std::move(action); }
    bool AcceptsFocus() const override { return true; }

    void draw(wxDC& dc) const override;

private:
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);

    wxString m_caption;
    wxColour m_text;
    bool m_pressed = false;
    std::function<void()> m_action;
};

} // namespace lumora::loginlist
