/*
 * GUI tests for the picture window and the phrase window, driven through their menus as a user
 * would. The fixture points the windows at a temporary application folder and writes every
 * category's file there in GBK, each holding its own name, so the box's text shows which file a
 * command loaded. Menu picks go through `command`, which dispatches synchronously, so any modal
 * box it opens is answered by the wxTEST_DIALOG expectation wrapped around it: warnings, the
 * replace question, the colour dialog or a plain message. The box and the clipboard are read
 * through helpers that keep CR LF on Windows. A second fixture opens every category against the
 * build's own folder.
 */
#include <wx/clipbrd.h>
#include <wx/colordlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <string>

#ifdef __WXGTK__
#include <dlfcn.h>
#endif
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

#include "library/library_file.h"
#include "library/ui/phrase_window.h"
#include "library/ui/picture_window.h"
#include "platform/gbk.h"
#include "platform/ui/look.h"
#include "platform/ui/window_life.h"
#include "support/gui_harness.h"
#include "support/temp_dir.h"

namespace lumora::library {
namespace {

namespace fs = std::filesystem;

// The text colour both windows are expected to open with, compared against the box's foreground
// colour.
const wxColour kWhite(255, 255, 255);

// Builds the path from the UTF-8 bytes as char8_t, so the Chinese file names are read as UTF-8 on
// every platform instead of through the narrow native encoding a std::string path would use.
fs::path u8(std::string_view name)
{
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

// What a fixture file shows: its own name on one line and, on a second, a
// Chinese word, so every category's text tells which file it came from.
std::string shownText(std::string_view file)
{
    // For example, shownText("最新1.kzp") is "最新1.kzp\r\n图形\r\n"; the CR LF endings are what box
    // contents and saved files are later compared against.
    return std::string(file) + "\r\n图形\r\n";
}

// A message box with exactly this text, title, buttons and icon, answered OK.
test::ExpectBox ExpectMessage(const wxString& text, long style)
{
    // Only the caller's text and style vary: the title is fixed, and the comparison and the OK
    // answer are test::ExpectBox's.
    return test::ExpectBox(text, "Lumora", style);
}

// Any warning about a file: one box, OK only, with the file's name in it.
class ExpectWarning : public wxExpectModalBase<wxMessageDialog, ExpectWarning> {
public:
    // The file name is converted once here so every invocation searches the message for the same
    // wxString, and it becomes the expectation's description.
    ExpectWarning(std::string_view file, long icon) : m_file(platform::fromUtf8(std::string(file))), m_icon(icon)
    {
        m_description = m_file;
    }

protected:
    int OnInvoked(wxMessageDialog* box) const override
    {
        // Contains, not equality: only the file's name is pinned, so the surrounding wording may
        // change without failing the check.
        EXPECT_TRUE(box->GetMessage().Contains(m_file)) << box->GetMessage().utf8_string();
        // Masking to button and icon bits ignores unrelated style flags; the box passes only with
        // OK alone and exactly the given icon, so a Yes/No box or another icon fails.
        EXPECT_EQ(box->GetMessageDialogStyle() & (wxOK | wxYES_NO | wxICON_MASK), wxOK | m_icon);
        // Answers the box as though OK were pressed.
        return wxID_OK;
    }

private:
    wxString m_file;
    long m_icon;
};

// The question before a save replaces the custom set with the set on show: Yes
// and No, No the default, answered as given.
class ExpectReplaceQuestion : public wxExpectModalBase<wxMessageDialog, ExpectReplaceQuestion> {
public:
    // The whole expected message is built from the three names, so a change in any character of
    // the wording or punctuation fails the test.
    ExpectReplaceQuestion(std::string_view shownCaption, std::string_view ownCaption, std::string_view customSet,
                          int answer)
        : m_text(wxString::FromUTF8("现在显示的是“" + std::string(shownCaption) + "”,不是“" + std::string(ownCaption) +
                                    "”.保存将用它替换" + std::string(customSet) + "中原有的内容!是否替换?")),
          m_answer(answer)
    {
        m_description = m_text;
    }

protected:
    int OnInvoked(wxMessageDialog* box) const override
    {
        EXPECT_EQ(box->GetMessage(), m_text);
        EXPECT_EQ(box->GetTitle(), "Lumora");
        // wxNO_DEFAULT is inside the mask, so a question whose default button is Yes fails even
        // though its text and buttons match.
        EXPECT_EQ(box->GetMessageDialogStyle() & (wxOK | wxYES_NO | wxNO_DEFAULT | wxICON_MASK),
                  wxYES_NO | wxNO_DEFAULT | wxICON_EXCLAMATION);
        // wxID_YES or wxID_NO, as the case needs; the tests then check whether the custom file
        // changed.
        return m_answer;
    }

private:
    wxString m_text;
    int m_answer;
};

// Puts a colour into the colour dialog as a user would: the GTK dialog takes its
// answer from its own colour selection, not from the colour data.
void chooseInDialog(wxColourDialog* dialog, const wxColour& colour)
{
    // Setting the colour data is enough where the dialog answers from it; on GTK the selection
    // widget must be set as well.
    dialog->GetColourData().SetColour(colour);
#ifdef __WXGTK__
    // Laid out like GTK's RGBA struct: four doubles in the range 0 to 1.
    struct Rgba {
        double red, green, blue, alpha;
    };
    using GetSelection = void* (*)(void*);
    using SetRgba = void (*)(void*, const Rgba*);
    // Both GTK functions are looked up at run time among the already loaded libraries, so this
    // file needs neither GTK headers nor a link against GTK.
    auto getSelection =
        reinterpret_cast<GetSelection>(::dlsym(RTLD_DEFAULT, "gtk_color_selection_dialog_get_color_selection"));
    auto setRgba = reinterpret_cast<SetRgba>(::dlsym(RTLD_DEFAULT, "gtk_color_selection_set_current_rgba"));
    // An ASSERT in a void helper returns only from the helper: the dialog then keeps its old
    // colour, and the caller's colour checks fail instead.
    ASSERT_TRUE(getSelection && setRgba);
    // For example, wxColour(200, 100, 0) becomes about {0.784, 0.392, 0.0, 1.0}, fully opaque.
    const Rgba rgba{colour.Red() / 255.0, colour.Green() / 255.0, colour.Blue() / 255.0, 1.0};
    setRgba(getSelection(dialog->GetHandle()), &rgba);
#endif
}

// The colour dialog, cancelled or answered with a colour.
class ExpectColour : public wxExpectModalBase<wxColourDialog, ExpectColour> {
public:
    // The default wxNullColour means the dialog is cancelled.
    explicit ExpectColour(const wxColour& chosen = wxNullColour) : m_chosen(chosen) {}

protected:
    int OnInvoked(wxColourDialog* dialog) const override
    {
        // wxNullColour is not Ok, so this is the cancel path; the tests then expect both colours
        // unchanged.
        if (!m_chosen.IsOk())
            return wxID_CANCEL;
        chooseInDialog(dialog, m_chosen);
        return wxID_OK;
    }

private:
    wxColour m_chosen;
};

// Acts as a menu pick by the user. ProcessWindowEvent runs the handler before returning, so its
// effects, and any modal box it shows, have happened by the next line; this is why wxTEST_DIALOG
// can wrap the call.
void command(wxFrame* window, const wxMenuItem* item)
{
    // A null item ends only this helper; the test's later checks on the box then report the
    // failure.
    ASSERT_NE(item, nullptr);
    // The handler is found by the item's id, so the event carries that id.
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

class LibraryWindowTest : public test::GuiTest {
protected:
    void SetUp() override
    {
        // Points the windows at the temporary folder, so every read and save touches only the
        // fixture's files.
        m_test.state.appDir = m_dir.path();
        // Writes every category file of both windows; single tests then remove or overwrite a file
        // to set up their case.
        for (const auto table : {pictureCategories(), phraseCategories()})
            for (const auto& row : table)
                writeSet(row.file, shownText(row.file));
    }

    void writeSet(std::string_view file, const std::string& utf8Text)
    {
        // Stored as GBK, the encoding the tests expect the windows to read and to save in.
        test::writeFile(setPath(file), platform::utf8ToGbk(utf8Text));
    }
    // Every set lives in the "char" folder under the application folder.
    fs::path setPath(std::string_view file) const { return m_dir / "char" / u8(file); }

    // The window is found by its name after showing; the dynamic_cast gives null when no such
    // window exists, which each test asserts against.
    Oicqpicture* openPicture()
    {
        showPictureWindow(m_test.state);
        return dynamic_cast<Oicqpicture*>(platform::loadedWindow("Oicqpicture"));
    }
    speak* openPhrase()
    {
        showPhraseWindow(m_test.state);
        return dynamic_cast<speak*>(platform::loadedWindow("speak"));
    }

    test::TempDir m_dir;
    test::TestState m_test;
};

// The text the box holds. On Windows that is the control's own text, as the
// user sees and copies it: wx's GetValue() would hand every CR LF over as LF.
wxString text(wxTextCtrl* box)
{
#ifdef __WXMSW__
    // Reads the native control directly; the buffer has room for the terminating null that
    // GetWindowTextW writes and is then cut to the count it returns, which leaves the null out.
    const HWND control = static_cast<HWND>(box->GetHandle());
    std::wstring held(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    held.resize(static_cast<std::size_t>(::GetWindowTextW(control, held.data(), static_cast<int>(held.size()))));
    return wxString(held);
#else
    return box->GetValue();
#endif
}

// The text on the clipboard, as a chat window pasting it gets it. On Windows
// that is the clipboard's own Unicode text: wx's text data object would hand
// every CR LF over as LF.
wxString clipboardText()
{
#ifdef __WXMSW__
    // A marker string instead of an error, so a failed open shows up as a readable mismatch in the
    // comparison.
    if (!::OpenClipboard(nullptr))
        return "<clipboard unavailable>";
    // Kept when no Unicode text is on the clipboard or its memory cannot be locked.
    wxString result = "<no text>";
    if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        // GlobalLock gives the null-terminated UTF-16 text, copied into the result before the
        // unlock.
        if (const auto* held = static_cast<const wchar_t*>(::GlobalLock(data))) {
            result = wxString(held);
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return result;
#else
    // Closed again before returning, whether or not text was found, so the clipboard is not left
    // held by the test.
    wxTextDataObject data;
    if (!wxTheClipboard->Open())
        return "<clipboard unavailable>";
    const bool got = wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
    return got ? data.GetText() : wxString("<no text>");
#endif
}
// The expected box text for a fixture file, as a wxString.
wxString shown(std::string_view file)
{
    return platform::fromUtf8(shownText(file));
}

TEST_F(LibraryWindowTest, PictureWindowOpensOnTheFirstNewestSetInWhiteOnViolet)
{
    Oicqpicture* window = openPicture();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetTitle(), wxString::FromUTF8("OICQ字符集"));
    // The client area and the box are fixed: 615 by 457, with a box of 613 by 451 at (0, 3).
    EXPECT_EQ(window->GetClientSize(), wxSize(615, 457));
    // A fixed frame: no resize border and no minimise or maximise box, only the close box.
    EXPECT_FALSE(window->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(window->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_FALSE(window->HasFlag(wxMINIMIZE_BOX));
    EXPECT_TRUE(window->HasFlag(wxCLOSE_BOX));
    EXPECT_EQ(window->Text1->GetPosition(), wxPoint(0, 3));
    EXPECT_EQ(window->Text1->GetSize(), wxSize(613, 451));
    EXPECT_TRUE(window->Text1->IsMultiLine());
    EXPECT_TRUE(window->Text1->IsEditable());
    // The window opens on 最新1.kzp, the first of the newest sets.
    EXPECT_EQ(text(window->Text1), shown("最新1.kzp"));
    EXPECT_EQ(window->Text1->GetForegroundColour(), kWhite);
    EXPECT_EQ(window->Text1->GetBackgroundColour(), platform::kWindowColour);
    // The focus is the active window's: the window manager activates it first.
    EXPECT_TRUE(test::waitUntilActive(window));
    // Focus arrives asynchronously, so it is polled for instead of checked once.
    EXPECT_TRUE(test::waitFor([&] { return wxWindow::FindFocus() == window->Text1; })) << "the box has the focus";

    wxMenuBar* bar = window->GetMenuBar();
    // Six menus in this order; the item counts below pin their contents.
    ASSERT_EQ(bar->GetMenuCount(), 6u);
    const char* titles[] = {"图形", "图形二", "自定义图形", "选择", "颜色", "字体"};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(bar->GetMenuLabel(i), wxString::FromUTF8(titles[i]));
    EXPECT_EQ(window->pict1->GetMenuItemCount(), 19u);
    EXPECT_EQ(window->other1->GetMenuItemCount(), 14u);
    EXPECT_EQ(window->ownpict->GetMenuItemCount(), 3u);
    EXPECT_TRUE(window->fontbolt1->IsCheckable());
    EXPECT_FALSE(window->fontbolt1->IsChecked());

    // Showing it again brings the same window forward, edits and all.
    window->Text1->ChangeValue("edited");
    showPictureWindow(m_test.state);
    EXPECT_EQ(platform::loadedWindow("Oicqpicture"), window);
    EXPECT_EQ(text(window->Text1), "edited");
    // Counting top-level windows by name proves no second window was created alongside the one
    // loadedWindow returns.
    int named = 0;
    for (wxWindow* top : wxTopLevelWindows)
        named += top->GetName() == "Oicqpicture";
    EXPECT_EQ(named, 1);

    // Picking a category reloads its file over the edit, from disk.
    command(window, window->categoryItem("new1"));
    EXPECT_EQ(text(window->Text1), shown("最新1.kzp")) << "最新1 is the set shown at opening";
}

TEST_F(LibraryWindowTest, EveryCategoryShowsItsOwnFileOddRowsIncluded)
{
    Oicqpicture* pictures = openPicture();
    ASSERT_NE(pictures, nullptr);
    for (const auto& row : pictureCategories()) {
        wxMenuItem* item = pictures->categoryItem(row.identifier);
        ASSERT_NE(item, nullptr) << row.identifier;
        // Each item's label must equal its row's caption, and picking it must show that row's
        // file.
        EXPECT_EQ(item->GetItemLabelText(), platform::fromUtf8(std::string(row.caption)));
        command(pictures, item);
        EXPECT_EQ(text(pictures->Text1), shown(row.file)) << row.identifier;
    }
    // The rows that break the pattern, spelled out.
    command(pictures, pictures->categoryItem("情感"));
    // The item named 情感 shows 生日.kzp, while bbbuu1 shows 情感.kzp: identifier, caption and file need
    // not match.
    EXPECT_EQ(text(pictures->Text1), shown("生日.kzp"));
    command(pictures, pictures->categoryItem("bbbuu1"));
    EXPECT_EQ(text(pictures->Text1), shown("情感.kzp"));
    command(pictures, pictures->categoryItem("bird1"));
    EXPECT_EQ(text(pictures->Text1), shown("鸟虫.kzp"));
    command(pictures, pictures->categoryItem("qt4"));
    EXPECT_EQ(text(pictures->Text1), shown("o4.kzp"));

    speak* phrases = openPhrase();
    ASSERT_NE(phrases, nullptr);
    for (const auto& row : phraseCategories()) {
        wxMenuItem* item = phrases->categoryItem(row.identifier);
        ASSERT_NE(item, nullptr) << row.identifier;
        EXPECT_EQ(item->GetItemLabelText(), platform::fromUtf8(std::string(row.caption)));
        command(phrases, item);
        EXPECT_EQ(text(phrases->Text1), shown(row.file)) << row.identifier;
    }
    // ddeewww shows 英文.kzp.
    command(phrases, phrases->categoryItem("ddeewww"));
    EXPECT_EQ(text(phrases->Text1), shown("英文.kzp"));
}

TEST_F(LibraryWindowTest, FontGrowsWhileBelowThirteenAndShrinksWhileAboveEight)
{
    Oicqpicture* window = openPicture();
    ASSERT_NE(window, nullptr);
    // Fractional sizes, because a platform's starting size need not be whole, as the phrase
    // window's 10.5 shows.
    auto size = [&] { return window->Text1->GetFont().GetFractionalPointSize(); };

    // From whatever size the platform starts at, each step follows the rule.
    for (int press = 0; press < 12; ++press) {
        const double before = size();
        command(window, window->addfont1);
        // For example, from 10.5: 11.5, 12.5, 13.5, then 13.5 stays, since it is no longer below
        // 13; any start of at least 1 reaches 13 or more in 12 presses, hence the range checked
        // next.
        EXPECT_DOUBLE_EQ(size(), before < 13 ? before + 1 : before);
    }
    EXPECT_GE(size(), 13.0);
    EXPECT_LT(size(), 14.0);

    // A whole starting size of 9 pins the exact steps: 10, 11, 12, 13, and then 13 stays because
    // 13 is not below 13.
    wxFont nine = window->Text1->GetFont();
    nine.SetFractionalPointSize(9);
    window->Text1->SetFont(nine);
    std::vector<double> sizes;
    for (int press = 0; press < 5; ++press) {
        command(window, window->addfont1);
        sizes.push_back(size());
    }
    EXPECT_EQ(sizes, (std::vector<double>{10, 11, 12, 13, 13}));

    // Back at 9, shrinking gives 8, then stays at 8 because 8 is not above 8.
    window->Text1->SetFont(nine);
    sizes.clear();
    for (int press = 0; press < 2; ++press) {
        command(window, window->mixfont1);
        sizes.push_back(size());
    }
    EXPECT_EQ(sizes, (std::vector<double>{8, 8}));
}

TEST_F(LibraryWindowTest, BoldTogglesWithItsCheckMark)
{
    Oicqpicture* window = openPicture();
    ASSERT_NE(window, nullptr);
    // Taken before the toggles, so any size change made by bold shows up.
    const double size = window->Text1->GetFont().GetFractionalPointSize();
    command(window, window->fontbolt1);
    EXPECT_EQ(window->Text1->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_TRUE(window->fontbolt1->IsChecked());
    command(window, window->fontbolt1);
    EXPECT_EQ(window->Text1->GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
    EXPECT_FALSE(window->fontbolt1->IsChecked());
    EXPECT_DOUBLE_EQ(window->Text1->GetFont().GetFractionalPointSize(), size) << "bold leaves the size alone";
}

TEST_F(LibraryWindowTest, ColourDialogSetsTheChosenColourAndCancelChangesNothing)
{
    Oicqpicture* window = openPicture();
    ASSERT_NE(window, nullptr);
    // Both dialogs cancelled: neither colour may change from the opening white and window colour.
    wxTEST_DIALOG(command(window, window->setcolo1), ExpectColour());
    wxTEST_DIALOG(command(window, window->setbackcolor1), ExpectColour());
    EXPECT_EQ(window->Text1->GetForegroundColour(), kWhite);
    EXPECT_EQ(window->Text1->GetBackgroundColour(), platform::kWindowColour);

    // Foreground and background are set separately: each change leaves the other colour as it was.
    wxTEST_DIALOG(command(window, window->setcolo1), ExpectColour(wxColour(10, 20, 30)));
    EXPECT_EQ(window->Text1->GetForegroundColour(), wxColour(10, 20, 30));
    EXPECT_EQ(window->Text1->GetBackgroundColour(), platform::kWindowColour);
    wxTEST_DIALOG(command(window, window->setbackcolor1), ExpectColour(wxColour(200, 100, 0)));
    EXPECT_EQ(window->Text1->GetBackgroundColour(), wxColour(200, 100, 0));
    EXPECT_EQ(window->Text1->GetForegroundColour(), wxColour(10, 20, 30));
}

TEST_F(LibraryWindowTest, CopyPutsOnlyTheSelectionOnTheClipboard)
{
    // Overwrites the opening set with known text, so selection positions count its characters: 1
    // to 3 covers 一行.
    writeSet("最新1.kzp", "第一行\r\nsecond\r\n");
    Oicqpicture* window = openPicture();
    ASSERT_NE(window, nullptr);

    window->Text1->SetSelection(1, 3);
    command(window, window->co1);
    EXPECT_EQ(clipboardText(), wxString::FromUTF8("一行"));

    // Selects the whole text before copying.
    command(window, window->allii);
    command(window, window->co1);
    EXPECT_EQ(clipboardText(), wxString::FromUTF8("第一行\r\nsecond\r\n")) << "the whole text, final CR LF included";

    // Moving the insertion point clears the selection.
    window->Text1->SetInsertionPoint(2);
    command(window, window->co1);
    EXPECT_EQ(clipboardText(), wxString()) << "an empty selection copies an empty text";
}

TEST_F(LibraryWindowTest, SaveWritesTheBoxAndOneCrLfToTheCustomSets)
{
    Oicqpicture* pictures = openPicture();
    ASSERT_NE(pictures, nullptr);
    command(pictures, pictures->categoryItem("ownkkk"));
    EXPECT_EQ(text(pictures->Text1), shown("自定义1.kzp"));
    // The typed lines hold a bare LF; the saved file has CR LF between lines plus one closing CR
    // LF.
    pictures->Text1->ChangeValue(wxString::FromUTF8("我的图\n(^_^)")); // lines typed in the box
    command(pictures, pictures->saveown);
    EXPECT_EQ(test::readFile(setPath("自定义1.kzp")), platform::utf8ToGbk("我的图\r\n(^_^)\r\n"));
    command(pictures, pictures->categoryItem("ownkkk"));
    EXPECT_EQ(text(pictures->Text1), wxString::FromUTF8("我的图\r\n(^_^)\r\n"));
    // The box already ends in CR LF, and saving appends another, so the file gains an empty line.
    command(pictures, pictures->saveown);
    EXPECT_EQ(test::readFile(setPath("自定义1.kzp")), platform::utf8ToGbk("我的图\r\n(^_^)\r\n\r\n"))
        << "an unchanged show-and-save adds one empty line";

    // With another set on show, saving first asks; Yes writes the shown set plus one CR LF.
    command(pictures, pictures->categoryItem("love1"));
    wxTEST_DIALOG(command(pictures, pictures->saveown),
                  ExpectReplaceQuestion("爱情", "自定义图形", "自定义1.kzp", wxID_YES));
    EXPECT_EQ(test::readFile(setPath("自定义1.kzp")), platform::utf8ToGbk(shownText("爱情.kzp") + "\r\n"))
        << "the set on show replaces the custom set once the user agrees";

    speak* phrases = openPhrase();
    ASSERT_NE(phrases, nullptr);
    command(phrases, phrases->categoryItem("sdfsdee"));
    phrases->Text1->ChangeValue(wxString::FromUTF8("你好\n再见"));
    command(phrases, phrases->savesp2);
    EXPECT_EQ(test::readFile(setPath("自定义2.kzp")), platform::utf8ToGbk("你好\r\n再见\r\n"));
    command(phrases, phrases->categoryItem("spe9"));
    wxTEST_DIALOG(command(phrases, phrases->savesp2),
                  ExpectReplaceQuestion("问候", "自定义用语", "自定义2.kzp", wxID_YES));
    EXPECT_EQ(test::readFile(setPath("自定义2.kzp")), platform::utf8ToGbk(shownText("问候.kzp") + "\r\n"));
    EXPECT_EQ(test::readFile(setPath("自定义1.kzp")), platform::utf8ToGbk(shownText("爱情.kzp") + "\r\n"))
        << "the phrase window never touches the picture set";

    // An empty box still gets its one CR LF.
    phrases->Text1->ChangeValue("");
    command(phrases, phrases->savesp2);
    EXPECT_EQ(test::readFile(setPath("自定义2.kzp")), "\r\n") << "an empty box writes one CR LF";
}

TEST_F(LibraryWindowTest, SaveWithAnotherSetShownAsksFirstAndNoKeepsTheUsersOwnSet)
{
    writeSet("自定义1.kzp", "我的图\r\n");
    writeSet("自定义2.kzp", "我的话\r\n");
    Oicqpicture* pictures = openPicture();
    ASSERT_NE(pictures, nullptr);
    speak* phrases = openPhrase();
    ASSERT_NE(phrases, nullptr);
    struct Case {
        wxFrame* window;
        wxTextCtrl* box;
        wxMenuItem* other;
        wxMenuItem* own;
        wxMenuItem* save;
        const char* otherCaption;
        const char* ownCaption;
        const char* customSet;
        const char* title;
        const char* ownText;
    };
    const Case cases[] = {
        {pictures, pictures->Text1, pictures->categoryItem("follow1"), pictures->categoryItem("ownkkk"),
         pictures->saveown, "鲜花", "自定义图形", "自定义1.kzp", "OICQ字符集", "我的图"},
        {phrases, phrases->Text1, phrases->categoryItem("spe4"), phrases->categoryItem("sdfsdee"), phrases->savesp2,
         "浪漫情话", "自定义用语", "自定义2.kzp", "聊天用语", "我的话"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.customSet);
        // Snapshot of the user's own set, to prove No leaves its bytes untouched.
        const std::string own = test::readFile(setPath(c.customSet));
        // Another set on show: No, the default, keeps the user's own set untouched.
        command(c.window, c.other);
        wxTEST_DIALOG(command(c.window, c.save),
                      ExpectReplaceQuestion(c.otherCaption, c.ownCaption, c.customSet, wxID_NO));
        EXPECT_EQ(test::readFile(setPath(c.customSet)), own);
        // The title keeps its plain form: no saved suffix appears.
        EXPECT_EQ(c.window->GetTitle(), wxString::FromUTF8(c.title)) << "nothing saved, nothing confirmed";

        // The custom set on show, edited: saved without a question, and the title says so for a moment.
        command(c.window, c.own);
        c.box->AppendText(wxString::FromUTF8("新的"));
        command(c.window, c.save);
        // The set "我的图\r\n" with "新的" appended reads "我的图\r\n新的"; saving adds one CR LF, giving
        // "我的图\r\n新的\r\n".
        EXPECT_EQ(test::readFile(setPath(c.customSet)), platform::utf8ToGbk(std::string(c.ownText) + "\r\n新的\r\n"));
        EXPECT_EQ(c.window->GetTitle(), wxString::FromUTF8(std::string(c.title) + " - 已保存到" + c.customSet));
        // Saving again keeps asking nothing: the box still holds the custom set.
        command(c.window, c.save);
        // The saved suffix goes away after a moment, so the plain title is polled for instead of
        // checked at once.
        EXPECT_TRUE(test::waitFor([&] { return c.window->GetTitle() == wxString::FromUTF8(c.title); }))
            << c.window->GetTitle().utf8_string();
    }
}

TEST_F(LibraryWindowTest, SaveThatCannotWriteKeepsTheOldSetAndSaysSo)
{
    Oicqpicture* pictures = openPicture();
    ASSERT_NE(pictures, nullptr);
    // The escaped bytes form a character the test expects GBK cannot hold; the expectations below
    // say how it is saved.
    pictures->Text1->ChangeValue(wxString::FromUTF8("笑\xF0\x9F\x98\x80"));
    // Two boxes in order: the question, since 最新1 is on show, then an information box after
    // saving.
    wxTEST_DIALOG(command(pictures, pictures->saveown),
                  ExpectReplaceQuestion("最新1", "自定义图形", "自定义1.kzp", wxID_YES),
                  ExpectWarning("自定义1.kzp", wxICON_INFORMATION));
    EXPECT_EQ(test::readFile(setPath("自定义1.kzp")), platform::utf8ToGbk("笑?\r\n"))
        << "a character GBK cannot hold is saved as ? and the user is told";

    // A non-empty folder takes the set's file name, so writing it fails; the folder must survive.
    fs::remove(setPath("自定义2.kzp"));
    fs::create_directories(setPath("自定义2.kzp") / "in-the-way");
    speak* phrases = openPhrase();
    ASSERT_NE(phrases, nullptr);
    // The phrase window opens on 爱情密码, so saving asks first and then warns.
    wxTEST_DIALOG(command(phrases, phrases->savesp2),
                  ExpectReplaceQuestion("爱情密码", "自定义用语", "自定义2.kzp", wxID_YES),
                  ExpectWarning("自定义2.kzp", wxICON_EXCLAMATION));
    EXPECT_TRUE(fs::is_directory(setPath("自定义2.kzp") / "in-the-way"));
}

TEST_F(LibraryWindowTest, MissingFileGivesAnEmptyBoxAndOneMessage)
{
    fs::remove(setPath("最新1.kzp"));
    Oicqpicture* pictures = nullptr;
    // The warning comes while the window opens, so the opening call itself is wrapped.
    wxTEST_DIALOG(pictures = openPicture(), ExpectWarning("最新1.kzp", wxICON_EXCLAMATION));
    ASSERT_NE(pictures, nullptr);
    EXPECT_EQ(text(pictures->Text1), "");
    EXPECT_TRUE(pictures->IsShown());

    fs::remove(setPath("鸟虫.kzp"));
    // Another set on show first, so an emptied box shows that the failed read cleared it.
    command(pictures, pictures->categoryItem("love1"));
    wxTEST_DIALOG(command(pictures, pictures->categoryItem("bird1")), ExpectWarning("鸟虫.kzp", wxICON_EXCLAMATION));
    EXPECT_EQ(text(pictures->Text1), "") << "the old set is not left behind a failed read";

    // With the whole folder gone, opening the phrase window warns once, about the file it opens
    // on.
    fs::remove_all(m_dir / "char");
    speak* phrases = nullptr;
    wxTEST_DIALOG(phrases = openPhrase(), ExpectWarning("爱情密码.kzp", wxICON_EXCLAMATION));
    ASSERT_NE(phrases, nullptr);
    EXPECT_EQ(text(phrases->Text1), "");
}

TEST_F(LibraryWindowTest, InstructionMessagesShowTwoLinesAndChangeNothing)
{
    Oicqpicture* pictures = openPicture();
    ASSERT_NE(pictures, nullptr);
    // Snapshot of the custom set, compared after the message to show nothing was written.
    const std::string before = test::readFile(setPath("自定义1.kzp"));
    wxTEST_DIALOG(command(pictures, pictures->savespeaker),
                  ExpectMessage(wxString::FromUTF8("在自定义用图形，可以添加用户自已喜爱的图形，然后保存即可!\r\n"
                                                   "注意一定要先选择自定义用语下面的自定义图形，然后用户添加完在保存!"),
                                wxOK | wxICON_NONE));
    EXPECT_EQ(test::readFile(setPath("自定义1.kzp")), before);

    speak* phrases = openPhrase();
    ASSERT_NE(phrases, nullptr);
    wxTEST_DIALOG(command(phrases, phrases->saveownsp3),
                  ExpectMessage(wxString::FromUTF8("在自定义用语里，可以添加用户自已喜爱的东西，然后保存即可!\r\n"
                                                   "注意一定要先选择自定义用语下面的自定义用语，然后用户添加完在保存!"),
                                wxOK | wxICON_NONE));
}

TEST_F(LibraryWindowTest, ClosingDiscardsEverythingAndReopeningStartsAfresh)
{
    Oicqpicture* pictures = openPicture();
    ASSERT_NE(pictures, nullptr);
    command(pictures, pictures->fontbolt1);
    command(pictures, pictures->addfont1);
    wxTEST_DIALOG(command(pictures, pictures->setbackcolor1), ExpectColour(*wxBLACK));
    command(pictures, pictures->categoryItem("love1"));
    // A fresh control on the window gives the platform's starting font, taken before closing while
    // the parent still exists.
    const wxFont startFont = wxTextCtrl(pictures, wxID_ANY).GetFont();
    pictures->Close();
    // Closing does not remove the window at once, so the test waits until no window of that name
    // is loaded.
    ASSERT_TRUE(test::waitFor([] { return platform::loadedWindow("Oicqpicture") == nullptr; }));

    // Reopening shows the opening set, colour and font again, as though nothing had been changed.
    pictures = openPicture();
    ASSERT_NE(pictures, nullptr);
    EXPECT_EQ(text(pictures->Text1), shown("最新1.kzp"));
    EXPECT_EQ(pictures->Text1->GetBackgroundColour(), platform::kWindowColour);
    EXPECT_FALSE(pictures->fontbolt1->IsChecked());
    EXPECT_EQ(pictures->Text1->GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
    EXPECT_DOUBLE_EQ(pictures->Text1->GetFont().GetFractionalPointSize(), startFont.GetFractionalPointSize());

    speak* phrases = openPhrase();
    ASSERT_NE(phrases, nullptr);
    // An unsaved edit is discarded with the window.
    phrases->Text1->ChangeValue("unsaved");
    phrases->Close();
    ASSERT_TRUE(test::waitFor([] { return platform::loadedWindow("speak") == nullptr; }));
    phrases = openPhrase();
    ASSERT_NE(phrases, nullptr);
    EXPECT_EQ(text(phrases->Text1), shown("爱情密码.kzp"));
}

TEST_F(LibraryWindowTest, PhraseWindowOpensOnLoveCodesInSongtiOrTheNearestChineseFace)
{
    speak* window = openPhrase();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetTitle(), wxString::FromUTF8("聊天用语"));
    // Sizes are given in the units platform::pxSize takes, so the expectation follows its
    // conversion.
    EXPECT_EQ(window->GetClientSize(), platform::pxSize(8655, 7395));
    EXPECT_FALSE(window->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(window->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_FALSE(window->HasFlag(wxMINIMIZE_BOX));
    EXPECT_EQ(window->Text1->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(window->Text1->GetSize(), platform::pxSize(8610, 7350));
    EXPECT_TRUE(window->Text1->IsEditable());
    EXPECT_EQ(text(window->Text1), shown("爱情密码.kzp"));
    EXPECT_EQ(window->Text1->GetForegroundColour(), kWhite);
    EXPECT_EQ(window->Text1->GetBackgroundColour(), platform::kWindowColour);

    const wxFont font = window->Text1->GetFont();
    // Opens at 10.5 points, not bold.
    EXPECT_DOUBLE_EQ(font.GetFractionalPointSize(), 10.5);
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_NORMAL);
    const wxString face = font.GetFaceName();
    // WenQuanYi is the nearest Chinese face here; a Chinese Windows names it in Chinese.
    EXPECT_TRUE(face == wxString::FromUTF8("宋体") || face.Contains("WenQuanYi") ||
                face.Contains(wxString::FromUTF8("文泉驿")))
        << face.utf8_string();

    wxMenuBar* bar = window->GetMenuBar();
    // Two menus, each label carrying its accelerator letter.
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(bar->GetMenuLabel(0), wxString::FromUTF8("聊天用语(&S)"));
    EXPECT_EQ(bar->GetMenuLabel(1), wxString::FromUTF8("自定义用语(&O)"));
    EXPECT_EQ(window->sp1->GetMenuItemCount(), 13u);
    EXPECT_EQ(window->ownsp1->GetMenuItemCount(), 3u);

    // Showing again keeps the edit, as with the picture window.
    window->Text1->ChangeValue("kept");
    showPhraseWindow(m_test.state);
    EXPECT_EQ(platform::loadedWindow("speak"), window);
    EXPECT_EQ(text(window->Text1), "kept");
}

// The program's own libraries, as the build puts them beside the executable:
// every category of both windows opens without a message and shows something.
class LibraryShippedSets : public test::GuiTest {
protected:
    test::TestState m_shipped; // the build's own folder; outlives the windows
};

TEST_F(LibraryShippedSets, EveryCategoryOfBothWindowsOpensWithoutAMessage)
{
    // Both windows open on the build's own folder, with no test-written files.
    showPictureWindow(m_shipped.state);
    showPhraseWindow(m_shipped.state);
    auto* pictures = dynamic_cast<Oicqpicture*>(platform::loadedWindow("Oicqpicture"));
    auto* phrases = dynamic_cast<speak*>(platform::loadedWindow("speak"));
    ASSERT_TRUE(pictures && phrases);
    for (const auto& row : pictureCategories()) {
        command(pictures, pictures->categoryItem(row.identifier));
        // The custom sets may be empty in the build's folder, so only the other categories must
        // show text.
        if (row.file != kPictureCustomSet) {
            EXPECT_FALSE(text(pictures->Text1).empty()) << row.file;
        }
    }
    for (const auto& row : phraseCategories()) {
        command(phrases, phrases->categoryItem(row.identifier));
        if (row.file != kPhraseCustomSet) {
            EXPECT_FALSE(text(phrases->Text1).empty()) << row.file;
        }
    }
}

} // namespace
} // namespace lumora::library
