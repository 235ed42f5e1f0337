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

// The character-art window "OICQ字符集": one text library at a time in a large
// editable box, to copy into chats, with the user's own set in 自定义1.kzp.
// Modeless; destroyed when closed, so each opening starts afresh.
class Oicqpicture : public wxFrame {
public:
    explicit Oicqpicture(State& state);

    // The outcome of the load steps' read, for the message shown after opening.
    Outcome openingOutcome() const { return m_openingOutcome; }

    // The menu item of a category by its identifier ("love1", "qt3"), or null.
    wxMenuItem* categoryItem(std::string_view identifier) const;

    // The scale the window is laid out at now.
    const platform::TwipScale& scale() const { return m_scale; }

    wxTextCtrl* Text1 = nullptr;

    wxMenu* pict1 = nullptr;
    wxMenu* other1 = nullptr;
    wxMenu* ownpict = nullptr;
    wxMenu* trte = nullptr;
    wxMenu* colo1 = nullptr;
    wxMenu* fo1 = nullptr;
    wxMenuItem* saveown = nullptr;
    wxMenuItem* savespeaker = nullptr;
    wxMenuItem* allii = nullptr;
    wxMenuItem* co1 = nullptr;
    wxMenuItem* setcolo1 = nullptr;
    wxMenuItem* setbackcolor1 = nullptr;
    wxMenuItem* fontbolt1 = nullptr;
    wxMenuItem* addfont1 = nullptr;
    wxMenuItem* mixfont1 = nullptr;

private:
    void buildMenus();
    void layout(const platform::TwipScale& scale);
    void keepClientSize();
    Outcome showSet(std::string_view file);
    void onCategory(std::size_t row);
    void onSave();
    void onCopy();
    void onColour(bool foreground);
    void onBold();
    void onFontStep(int step);

    State& m_state;
    platform::TwipScale m_scale;
    int m_sizeRetries = 0;                    // client sizes asked again since the last layout
    platform::TwipScale m_requested;          // the display's and the user's, before the screen's limit
    std::vector<wxMenuItem*> m_categoryItems; // parallel to pictureCategories()
    Outcome m_openingOutcome = Outcome::Ok;
    std::string m_shownFile; // the set the text box was last filled from
    std::unique_ptr<TitleNote> m_savedNote;
};

// Shows the picture window: creates it when it is not open, otherwise brings it
// to the front as it is.
void showPictureWindow(State& state);

} // namespace lumora::library
