/*
 * Turns library outcomes into message boxes, fills and saves a window's text box, and keeps a note
 * in a frame title for a while. A save runs from saveTextBox through replaceCustomSetQuestion,
 * withCrLf and saveCustomSet into the library folder, and ends in reportOutcome.
 */
#include "library/ui/library_messages.h"

#include <string>

#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "platform/ui/look.h"
#include "platform/ui/message_box.h"

namespace lumora::library {

// Ok shows nothing; failures get an exclamation box and a save with "?" replacements an
// information box, each naming the file.
void reportOutcome(wxWindow* parent, Outcome outcome, std::string_view file)
{
    using platform::MsgButtons;
    using platform::MsgIcon;
    const std::string name(file);
    switch (outcome) {
    case Outcome::Ok: return;
    case Outcome::Unreadable:
        platform::showMessage(parent, platform::fromUtf8("无法读取文件“" + name + "”：文件不存在或无法打开。"),
                              MsgButtons::Ok, MsgIcon::Exclamation);
        return;
    case Outcome::WrittenWithReplacements:
        platform::showMessage(
            parent, platform::fromUtf8("已保存到“" + name + "”，但其中有些字符无法用 GBK 编码保存，已换成“?”。"),
            MsgButtons::Ok, MsgIcon::Information);
        return;
    case Outcome::WriteFailed:
        platform::showMessage(parent, platform::fromUtf8("无法保存“" + name + "”，原来的文件没有改动。"),
                              MsgButtons::Ok, MsgIcon::Exclamation);
        return;
    }
}

void fillTextBox(wxTextCtrl* box, const LibraryText& set)
{
    // A library of many megabytes keeps the box busy for a moment.
    wxBusyCursor busy;
    // ChangeValue, unlike SetValue, sends no text-changed event.
    box->ChangeValue(platform::fromUtf8(set.text));
    box->SetInsertionPoint(0);
    box->ShowPosition(0);
}

bool saveTextBox(wxWindow* parent, wxTextCtrl* box, std::span<const Category> categories, std::string_view shownFile,
                 std::string_view customSet, const std::filesystem::path& appDir)
{
    // Answering No returns before anything is written, so the custom set is untouched.
    if (const auto question = replaceCustomSetQuestion(categories, shownFile, customSet)) {
        if (platform::showMessage(parent, platform::fromUtf8(*question), platform::MsgButtons::YesNoDefaultNo,
                                  platform::MsgIcon::Exclamation) != platform::MsgAnswer::Yes)
            return false;
    }
    // Lines the user typed come back as LF; withCrLf makes them CR LF to match library text.
    const std::string text = withCrLf(platform::utf8(box->GetValue()));
    const Outcome outcome = saveCustomSet(customSet, libraryFolder(appDir), text);
    reportOutcome(parent, outcome, customSet);
    // A save with replacements still counts as written, so the caller treats the box as the custom
    // set.
    return outcome != Outcome::WriteFailed;
}

TitleNote::TitleNote(wxFrame* window) : m_window(window), m_title(window->GetTitle())
{
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_window->SetTitle(m_title); });
}

void TitleNote::show(const wxString& note)
{
    // The note is appended to the title saved at construction, so repeated notes never pile up.
    m_window->SetTitle(m_title + " - " + note);
    m_timer.StartOnce(static_cast<int>(kShown.count()));
}

wxMenuItem* categoryItemOf(std::span<const Category> categories, const std::vector<wxMenuItem*>& items,
                           std::string_view identifier)
{
    // Stops at the shorter of the two, so a short items list gives null rather than reading past
    // its end.
    for (std::size_t row = 0; row < categories.size() && row < items.size(); ++row)
        if (categories[row].identifier == identifier)
            return items[row];
    return nullptr;
}

} // namespace lumora::library
