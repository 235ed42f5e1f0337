#pragma once

#include <wx/frame.h>

#include "state/state.h"

namespace lumora::shell {

class CaptionFrame;
class WrappedLabel;

// The usage introduction of the chat-record vault: three fixed paragraphs in a
// frame, nothing that acts. Closing it unloads it.
class ee : public wxFrame {
public:
    explicit ee(State& state);

    CaptionFrame* Frame1 = nullptr;
    WrappedLabel* Label1 = nullptr;
    WrappedLabel* Label2 = nullptr;
    WrappedLabel* Label3 = nullptr;
};

// Opens the usage introduction, or brings it to the front when it is open.
void showHelpWindow(State& state);

} // namespace lumora::shell
