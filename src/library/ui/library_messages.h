#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "library/library_file.h"

class wxMenuItem;
class wxTextCtrl;
class wxWindow;

namespace lumora {

// Tells the user, in one message box, what went wrong with a library file or a
// save of a custom set; says nothing when all went well.
void reportOutcome(wxWindow* parent, library::Outcome outcome, std::string_view file);

// Puts a library text into a window's text box, shown from its start.
void fillTextBox(wxTextCtrl* box, const library::LibraryText& set);

// Writes a text box's whole text to a custom set and tells the user what went wrong.
void saveTextBox(wxWindow* parent, wxTextCtrl* box, std::string_view customSet, const std::filesystem::path& appDir);

// The menu item of a category row by its identifier; `items` runs parallel to
// `categories`. Null when there is no such row.
wxMenuItem* categoryItemOf(std::span<const library::Category> categories, const std::vector<wxMenuItem*>& items,
                           std::string_view identifier);

} // namespace lumora
