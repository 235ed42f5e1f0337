#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include <wx/string.h>
#include <wx/timer.h>

#include "library/library_file.h"

class wxFrame;
class wxMenuItem;
class wxTextCtrl;
class wxWindow;

namespace lumora::library {

// Tells the user, in one message box, what went wrong with a library file or a
// save of a custom set; says nothing when all went well.
void reportOutcome(wxWindow* parent, Outcome outcome, std::string_view file);

// Puts a library text into a window's text box, shown from its start.
void fillTextBox(wxTextCtrl* box, const LibraryText& set);

// Writes a text box's whole text to a custom set and tells the user what went
// wrong. While the box shows another set (`shownFile`), first asks whether that
// set is to replace the user's own; No, the default, keeps the custom set. True
// when the custom set was written.
bool saveTextBox(wxWindow* parent, wxTextCtrl* box, std::span<const Category> categories, std::string_view shownFile,
                 std::string_view customSet, const std::filesystem::path& appDir);

// A note after a window's title for a few seconds, such as the confirmation of a save.
class TitleNote {
public:
    static constexpr std::chrono::milliseconds kShown{3000};
    explicit TitleNote(wxFrame* window);
    void show(const wxString& note);

private:
    wxFrame* m_window;
    wxString m_title;
    wxTimer m_timer;
};

// The menu item of a category row by its identifier; `items` runs parallel to
// `categories`. Null when there is no such row.
wxMenuItem* categoryItemOf(std::span<const Category> categories, const std::vector<wxMenuItem*>& items,
                           std::string_view identifier);

} // namespace lumora::library
