#pragma once

#include <string_view>

#include "library/library_file.h"

class wxWindow;

namespace lumora {

// Tells the user, in one message box, what went wrong with a library file or a
// save of a custom set; says nothing when all went well.
void reportOutcome(wxWindow* parent, library::Outcome outcome, std::string_view file);

} // namespace lumora
