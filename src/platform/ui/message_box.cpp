/*
 * Maps the program's button and icon choices onto a wxMessageDialog, shows it modally with Chinese
 * button labels, and turns the dialog's result back into a MsgAnswer; showMessage is the same box
 * with an empty reason.
 */
#include "platform/ui/message_box.h"

#include <wx/msgdlg.h>

namespace lumora::platform {

MsgAnswer showMessage(wxWindow* parent, const wxString& text, MsgButtons buttons, MsgIcon icon, const wxString& title)
{
    return showMessageWithReason(parent, text, wxString(), buttons, icon, title);
}

MsgAnswer showMessageWithReason(wxWindow* parent, const wxString& text, const wxString& reason, MsgButtons buttons,
                                MsgIcon icon, const wxString& title)
{
    // YesNoDefaultNo adds wxNO_DEFAULT, so Enter answers No.
    long style = buttons == MsgButtons::YesNo            ? wxYES_NO
                 : buttons == MsgButtons::YesNoDefaultNo ? wxYES_NO | wxNO_DEFAULT
                                                         : wxOK;
    switch (icon) {
    case MsgIcon::None: style |= wxICON_NONE; break;
    case MsgIcon::Information: style |= wxICON_INFORMATION; break;
    case MsgIcon::Exclamation: style |= wxICON_EXCLAMATION; break;
    case MsgIcon::Stop: style |= wxICON_ERROR; break;
    }
    wxMessageDialog box(parent, text, title, style | wxCENTRE);
    // An empty reason leaves the box with its main text alone.
    if (!reason.empty())
        box.SetExtendedMessage(reason);
    // The program speaks Chinese whatever the system's language.
    box.SetYesNoLabels(wxString::FromUTF8("是"), wxString::FromUTF8("否"));
    box.SetOKLabel(wxString::FromUTF8("确定"));
    switch (box.ShowModal()) {
    case wxID_YES: return MsgAnswer::Yes;
    case wxID_NO: return MsgAnswer::No;
    // Any other result, such as the box being closed, reads as Ok for an Ok box and as No for a
    // yes/no box.
    default: return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::No;
    }
}

} // namespace lumora::platform
