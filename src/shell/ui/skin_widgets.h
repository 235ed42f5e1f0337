#pragma once

#include <functional>

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>
#include <wx/window.h>

class wxDC;

// The few controls of the shell's windows that the toolkit does not draw the way
// the windows need: skin pictures, labels and hot spots that lie on a picture and
// let it show through, frames whose caption takes a colour, and labels that wrap
// Chinese text (which has no spaces to break at).
namespace lumora::shell {

// A picture area: shows its picture at the top left on its background colour.
class PictureBox : public wxWindow {
public:
    PictureBox(wxWindow* parent, const wxString& name, const wxPoint& position, const wxSize& size);

    // `plain` marks a stand-in face drawn because the skin could not be read.
    // With autoSize the box takes the picture's size.
    void setPicture(const wxBitmap& picture, bool autoSize = false, bool plain = false);
    const wxBitmap& picture() const { return m_picture; }
    bool plainPicture() const { return m_plain; }

    // A box that acts as a button takes the focus from the keyboard, shows it,
    // and runs its action on Space or Enter as on a press.
    void actAsButton(std::function<void()> action);
    bool AcceptsFocus() const override { return bool(m_action); }

    void draw(wxDC& dc) const;

private:
    void onPaint(wxPaintEvent& event);
    void onKey(wxKeyEvent& event);

    wxBitmap m_picture;
    bool m_plain = false;
    std::function<void()> m_action;
};

// A label or an invisible hot spot lying on a PictureBox. It shows the picture
// beneath it and, if it has one, its caption; a press and release inside it is a
// click. A hot spot carries a mark that is drawn only when the picture is a plain
// stand-in, so that the user can still find it.
class PictureSpot : public wxWindow {
public:
    PictureSpot(PictureBox* parent, const wxString& name, const wxString& caption, const wxPoint& position,
                const wxSize& size);

    const wxString& caption() const { return m_caption; }
    // Draws the caption in `font`, stepped down where needed to be whole in the
    // spot's present size.
    void fitCaption(const wxFont& font);
    void setMark(const wxString& mark) { m_mark = mark; }
    void onClick(std::function<void()> action) { m_action = std::move(action); }
    // The picture beneath takes the focus for it.
    bool AcceptsFocus() const override { return false; }

    void draw(wxDC& dc) const;

private:
    void onPaint(wxPaintEvent& event);
    void onLeftDown(wxMouseEvent& event);
    void onLeftUp(wxMouseEvent& event);

    PictureBox* m_picture;
    wxString m_caption;
    wxString m_mark;
    bool m_down = false;
    std::function<void()> m_action;
};

// A frame with its caption drawn by the program, so that the caption colour is
// the one asked for on every toolkit. Children are placed relative to it.
class CaptionFrame : public wxWindow {
public:
    CaptionFrame(wxWindow* parent, const wxString& name, const wxString& caption, const wxColour& captionColour,
                 const wxPoint& position, const wxSize& size);

    const wxString& caption() const { return m_caption; }
    const wxColour& captionColour() const { return m_captionColour; }
    // The caption's box inside the frame, for drawing and tests.
    wxRect captionRect() const;

    void draw(wxDC& dc) const;

private:
    void onPaint(wxPaintEvent& event);

    wxString m_caption;
    wxColour m_captionColour;
};

// A label without a background of its own that wraps its text inside its width,
// at any character (CR LF and LF break lines). When the text does not fit its
// height, the font steps down a little so that the whole text stays readable.
class WrappedLabel : public wxWindow {
public:
    WrappedLabel(wxWindow* parent, const wxString& name, const wxString& text, const wxColour& colour,
                 const wxPoint& position, const wxSize& size);

    void SetLabel(const wxString& text) override;
    wxString GetLabel() const override { return m_text; }
    const wxColour& textColour() const { return m_colour; }

    // The lines as drawn with the given font.
    wxArrayString wrap(const wxFont& font) const;
    // The font the text steps down from, for the label's present size.
    void setTextFont(const wxFont& font);

    void draw(wxDC& dc) const;

private:
    void onPaint(wxPaintEvent& event);
    void fitFont();

    wxString m_text;
    wxColour m_colour;
    wxFont m_font; // the font it was given; steps down from it
};

} // namespace lumora::shell
