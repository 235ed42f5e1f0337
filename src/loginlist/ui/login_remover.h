#pragma once

#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/string.h>
#include <wx/tracker.h>

#include "loginlist/ui/label_button.h"
#include "platform/ui/look.h"
#include "state/state.h"

class wxComboBox;
class wxCommandEvent;
class wxRadioButton;
class wxStaticBitmap;
class wxStaticBox;
class wxStaticLine;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

namespace lumora::loginlist {

// What the remover shows and says.
namespace texts {
inline constexpr const char* kNotLookedUp = "请手动查找!";
inline constexpr const char* kDefaultPath = "C:\\Program files\\tencent\\";
inline constexpr const char* kPathNotFound = "路径没找到!";
inline constexpr const char* kNoFileChosen = "没有选择文件,请选择!";
inline constexpr const char* kDialogTitle = "选择OICQ运行文件!(详见帮助)";
inline constexpr const char* kDialogFilter = "(*.exe)|*.exe|(*.*)|*.*";
inline constexpr const char* kNothingChosen = "请先单击打开QQ,或没有选中!";
inline constexpr const char* kPleaseChoose = "请选择!";
inline constexpr const char* kReallyDeleteOne = "真的删除!";
inline constexpr const char* kReallyDeleteAll = "真的全部清除吗?";
inline constexpr const char* kRemovalHelp =
    "注意:在使用本软件之前,请确保你的QQ号在登入向导里.首先打开QQ运行文件(到安装目录下找,"
    "或用右键查看桌面上QQ快捷方式的属性,在属性中就有安装目录)然后在下拉框中选择删除号码,最后单击删除即可!";
} // namespace texts

// The login-number remover inside the main window: where OICQ lives, the login
// wizard's numbers from its configuration file, the chosen number, and the
// removal of one number or of all of them. Its controls are children of the
// main window, which owns and destroys them; this object only handles them.
// The controls' handlers reach the remover through a weak reference, so that an
// event that comes after the remover is gone (while the main window tears down)
// finds nothing to call.
class LoginRemover : public wxTrackable {
public:
    // Puts the remover's frame and controls, the members below, on the main window,
    // its twip layout drawn at the main window's scale.
    LoginRemover(wxWindow* mainWindow, State& state, const platform::TwipScale& scale = platform::TwipScale());
    LoginRemover(const LoginRemover&) = delete;
    LoginRemover& operator=(const LoginRemover&) = delete;

    // Places the controls at a scale, their fonts from the main window's.
    void layout(const platform::TwipScale& scale);

    // Gives the three label buttons their resting look.
    void startmain();
    // Reads the number list after the search found the configuration file in
    // state.oicqpath (a folder ending in "DAT\"), then shortens oicqpath to the
    // installation folder. "路径没找到!" when that fails.
    void opendat();

    bool qqchosen() const { return m_qqchosen; }
    bool datloaded() const { return m_datloaded; }
    // The first line of the configuration file as last read (GBK bytes).
    const std::string& datline() const { return m_datline; }

    // The label buttons' actions, as a click runs them.
    void manualLookup();  // Label5 "手动查找"
    void removeNumbers(); // Label6 "册除"
    void showHelp();      // Label7 "帮助"

    // Frame1(0), with the caption, and Frame1(1), the line that divides it.
    wxStaticBox* Frame1_0 = nullptr;
    wxStaticLine* Frame1_1 = nullptr;
    wxStaticBitmap* Image1 = nullptr;
    wxStaticText* Label1 = nullptr;
    wxComboBox* Combo1 = nullptr;
    wxRadioButton* Option1 = nullptr;
    wxRadioButton* Option2 = nullptr;
    // Each label button is one control: the label and the rectangle under it, so
    // Shape2..Shape4 are the same controls as Label5..Label7.
    LabelButton* Label5 = nullptr;
    LabelButton* Label6 = nullptr;
    LabelButton* Label7 = nullptr;
    Shape* Shape2 = nullptr;
    Shape* Shape3 = nullptr;
    Shape* Shape4 = nullptr;
    wxStaticText* Label2 = nullptr;
    wxTextCtrl* Text1 = nullptr;
    Shape* Shape1 = nullptr;

private:
    // Reads the list from the configuration file in a folder (a Windows path);
    // false after showing "路径没找到!".
    bool readList(const std::string& folder);
    void chooseNumber(int index);
    void onComboChosen(wxCommandEvent& event);
    void deleteOne();
    void deleteAll();
    std::vector<std::string> entries() const;
    void pathNotFound();

    wxWindow* dialogParent() const;

    wxWindow* m_window;
    State& m_state;
    wxBitmap m_picture; // Image1's, drawn for the layout at 100 %

    bool m_qqchosen = false;
    bool m_datloaded = false;
    std::string m_datline;
    std::string m_saved; // the last rebuilt file content
};

} // namespace lumora::loginlist
