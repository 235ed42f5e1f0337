#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <wx/frame.h>

#include "library/library_file.h"
#include "library/ui/library_messages.h"
#include "platform/ui/look.h"
#include "state/state.h"

class wxMenu;
class wxMenuItem;
class wxTextCtrl;

namespace lumora::library {

// The phrase window "聊天用语": one category of ready-made chat phrases at a time
// in an editable box, with the user's own phrases in 自定义2.kzp. Modeless;
// destroyed when closed, so each opening starts afresh.
class speak : public wxFrame {
public:
    explicit speak(State& state);

    // The outcome of the load's read, for the message shown after opening.
    Outcome openingOutcome() const { return m_openingOutcome; }

    // The menu item of a category by its identifier ("spe1", "ddeewww"), or null.
    wxMenuItem* categoryItem(std::string_view identifier) const;

    // The scale the window is laid out at now.
    const platform::TwipScale& scale() const { return m_scale; }

    wxTextCtrl* Text1 = nullptr;

    wxMenu* sp1 = nullptr;
    wxMenu* ownsp1 = nullptr;
    wxMenuItem* savesp2 = nullptr;
    wxMenuItem* saveownsp3 = nullptr;

private:
    void buildMenus();
    void layout(const platform::TwipScale& scale);
    void keepClientSize();
    Outcome showSet(std::string_view file);
    void onCategory(std::size_t row);
    void onSave();

    State& m_state;
    platform::TwipScale m_scale;
    int m_sizeRetries = 0;                    // client sizes asked again since the last layout
    platform::TwipScale m_requested;          // the display's and the user's, before the screen's limit
    std::vector<wxMenuItem*> m_categoryItems; // parallel to phraseCategories()
    Outcome m_openingOutcome = Outcome::Ok;
    std::string m_shownFile; // the set the text box was last filled from
    std::unique_ptr<TitleNote> m_savedNote;
};

// Shows the phrase window: creates it when it is not open, otherwise brings it to
// the front as it is.
void showPhraseWindow(State& state);

} // namespace lumora::library
