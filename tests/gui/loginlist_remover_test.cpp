/*
 * GUI tests for the login-list remover window. Each test builds a frame holding a LoginRemover
 * that is bound to a shared test State and to a Wine-style prefix, which maps Windows paths onto
 * host files. The tests drive the remover through opendat, manualLookup, simulated mouse presses
 * on its label buttons and combo box events. wxTEST_DIALOG answers each expected message box or
 * file dialog in the order given. The tests then check the listed entries, the State fields
 * oicqpath and qqnumber, the programs launched and the exact bytes left in the configuration file.
 */
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "loginlist/oicq_config.h"
#include "loginlist/ui/login_remover.h"
#include "platform/ui/look.h"
#include "support/gui_harness.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace lumora::loginlist {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// The remover's own texts, as the windows hold them.
const wxString kPathNotFound = wxString::FromUTF8(texts::kPathNotFound);
const wxString kNoFileChosen = wxString::FromUTF8(texts::kNoFileChosen);
const wxString kNothingChosen = wxString::FromUTF8(texts::kNothingChosen);
const wxString kReallyDeleteOne = wxString::FromUTF8(texts::kReallyDeleteOne);
const wxString kReallyDeleteAll = wxString::FromUTF8(texts::kReallyDeleteAll);
const wxString kPleaseChoose = wxString::FromUTF8(texts::kPleaseChoose);
const wxString kNotLookedUp = wxString::FromUTF8(texts::kNotLookedUp);
const wxString kDialogTitle = wxString::FromUTF8(texts::kDialogTitle);
const wxString kDialogFilter = wxString::FromUTF8(texts::kDialogFilter);
const wxString kDefaultPath = wxString::FromUTF8(texts::kDefaultPath);
const wxString kRemovalHelp = wxString::FromUTF8(texts::kRemovalHelp);

// A message box with exactly this text, title, buttons and icon, answered as given.
test::ExpectBox ExpectMessage(const wxString& text, const wxString& title, long style, int answer = wxID_OK,
                              std::function<void()> whileShown = {})
{
    // whileShown runs while the box is still open, so a test can check the window's state at the
    // moment the box appears rather than after it closes.
    return test::ExpectBox(text, title, style, answer).whileShown(std::move(whileShown));
}

test::ExpectBox pathNotFound()
{
    // The remover's generic failure box: every failed reading, lookup or program start checked
    // below ends with this one.
    return ExpectMessage(kPathNotFound, "Note", wxOK | wxICON_INFORMATION);
}
test::ExpectBox nothingChosen()
{
    return ExpectMessage(kNothingChosen, "Note", wxOK | wxICON_INFORMATION);
}

// The lookup's file dialog: checks its title, filter and starting folder, then
// picks a file (or is cancelled).
class ExpectLookup : public wxExpectModalBase<wxFileDialog, ExpectLookup> {
public:
    // An empty startFolder turns off the folder check, for tests that do not care where the dialog
    // opens.
    ExpectLookup(const fs::path& chosen, int answer = wxID_OK, const fs::path& startFolder = {})
        : m_chosen(chosen), m_answer(answer), m_startFolder(startFolder)
    {
    }

protected:
    // The returned id becomes the dialog's ShowModal result, so wxID_CANCEL makes the lookup see a
    // cancelled dialog without any file chosen.
    int OnInvoked(wxFileDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), kDialogTitle);
        EXPECT_EQ(dialog->GetWildcard(), kDialogFilter);
        if (!m_startFolder.empty()) {
#ifdef _WIN32
            // Windows takes a folder in any letter case, and the dialog keeps
            // the program's spelling.
            EXPECT_TRUE(dialog->GetDirectory().IsSameAs(wxString(m_startFolder.wstring()), false))
                << dialog->GetDirectory().utf8_string();
#else
            EXPECT_EQ(fs::path(dialog->GetDirectory().utf8_string()), m_startFolder);
#endif
        }
        if (m_answer == wxID_OK) {
            // The toolkit's chooser selects the file once it has looked at its folder.
            dialog->SetPath(wxString(m_chosen.native()));
            // Without this wait the remover could read an empty path right after the dialog closes
            // and take a valid choice for a cancelled one.
            test::waitFor([&] { return !dialog->GetPath().empty(); });
        }
        return m_answer;
    }

private:
    fs::path m_chosen;
    int m_answer;
    fs::path m_startFolder;
};

// The rewritten layout holding 12345 and 67890123.
const std::string kLaidOut = *savedat({"12345", "67890123"});

// Each test gets a fresh frame and remover over its own State and prefix, so no list, path or
// chosen number carries over between tests.
class LoginRemoverTest : public test::GuiTest {
protected:
    static constexpr const char* kFoundDat = "C:\\Program Files\\OICQ\\DAT\\";
    static constexpr const char* kConfig = "C:\\Program Files\\OICQ\\DAT\\OICQ2000.CFG";

    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "RIrozavodi", wxDefaultPosition, wxSize(420, 330));
        m_remover = std::make_unique<LoginRemover>(m_frame, m_test.state);
        m_frame->Show();
        // Lets the toolkit finish showing and laying out the frame before any test checks
        // positions or sends events.
        test::flushEvents();
    }

    State& state() { return m_test.state; }
    LoginRemover& remover() { return *m_remover; }
    // Reads the combo's items by index, so empty slots appear as empty strings in the result
    // rather than being skipped.
    std::vector<wxString> entries() const
    {
        std::vector<wxString> list;
        for (unsigned i = 0; i < m_remover->Combo1->GetCount(); ++i)
            list.push_back(m_remover->Combo1->GetString(i));
        return list;
    }

    // The list as the search would leave it: the configuration file found in
    // "C:\Program Files\OICQ\DAT\" (spelt in lower case by the search).
    void openFound(const std::string& content)
    {
        m_prefix.file(kConfig, content);
        // The trailing "DAT\" matters: after a successful reading opendat cuts it off, so the path
        // becomes the install folder.
        state().oicqpath = "C:\\program files\\oicq\\DAT\\";
        state().notfound = false;
        m_remover->opendat();
    }

    // The press always lands at (5, 5); upAt decides where the release happens, and a release
    // outside the button cancels the action.
    void clickLabel(LabelButton* button, wxPoint upAt = {5, 5})
    {
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        down.SetPosition({5, 5});
        down.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(down);
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.SetPosition(upAt);
        up.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(up);
    }

    // Runs "册除" and answers its question.
    void removeAnswering(const wxString& question, int answer)
    {
        // Label6 is the removal button. Only the question box is expected, so any further box,
        // such as an error after answering yes, would fail the test.
        wxTEST_DIALOG(clickLabel(m_remover->Label6),
                      ExpectMessage(question, "Note", wxYES_NO | wxICON_INFORMATION, answer));
    }

    // The host-side file behind the Windows configuration path, used to read or change the bytes
    // on disk directly.
    fs::path configHost() const { return m_prefix.host(kConfig); }

    test::TestState m_test;
    test::WinePrefix m_prefix{"cd"};
    wxFrame* m_frame = nullptr;
    std::unique_ptr<LoginRemover> m_remover;
};

TEST_F(LoginRemoverTest, BuildsTheFrameWithItsControlsInPlace)
{
    LoginRemover& r = remover();
    struct Place {
        wxWindow* window;
        wxPoint position;
    };
    // Twips from the main window's element table, 15 to the pixel; the frame's
    // children count from the frame's corner at (90, 720).
    for (const Place& p : {Place{r.Frame1_0, {6, 48}}, Place{r.Combo1, {117, 78}}, Place{r.Option1, {45, 123}},
                           Place{r.Option2, {126, 123}}, Place{r.Label5, {27, 168}}, Place{r.Label6, {99, 168}},
                           Place{r.Label7, {171, 168}}, Place{r.Label2, {9, 213}}, Place{r.Text1, {9, 231}},
                           Place{r.Shape1, {6, 228}}, Place{r.Frame1_1, {9, 153}}, Place{r.Image1, {18, 72}}})
        EXPECT_EQ(p.window->GetPosition(), p.position) << p.window->GetName();
    EXPECT_EQ(r.Frame1_0->GetSize(), wxSize(247, 145));
    EXPECT_EQ(r.Label6->GetSize(), wxSize(58, 16));
    // Captions are compared as UTF-8 so that the test checks the exact characters the window
    // shows.
    EXPECT_EQ(r.Frame1_0->GetLabel(), wxString::FromUTF8("OICQ登录号去除器"));
    EXPECT_EQ(r.Label5->caption(), wxString::FromUTF8("手动查找"));
    EXPECT_EQ(r.Label6->caption(), wxString::FromUTF8("册除"));
    EXPECT_EQ(r.Label7->caption(), wxString::FromUTF8("帮助"));
    EXPECT_EQ(r.Combo1->GetValue(), kNotLookedUp);
    EXPECT_EQ(r.Combo1->GetCount(), 0u);
    EXPECT_EQ(r.Text1->GetValue(), kDefaultPath);
    EXPECT_TRUE(r.Option1->GetValue());
    EXPECT_FALSE(r.Option2->GetValue());
    for (wxWindow* w :
         std::initializer_list<wxWindow*>{r.Frame1_0, r.Frame1_1, r.Label1, r.Label2, r.Option1, r.Option2})
        EXPECT_EQ(w->GetBackgroundColour(), platform::kWindowColour) << w->GetName();
    // Shape2 and Label5 are the same object, not two controls.
    EXPECT_EQ(r.Shape2, r.Label5);
    // A fresh remover has read no file and chosen no entry, which is what makes removal refuse
    // before any lookup.
    EXPECT_FALSE(r.qqchosen());
    EXPECT_FALSE(r.datloaded());
}

// The colour drawn at a point of a control's face.
wxColour drawnAt(const Shape* shape, wxPoint point)
{
    // The face is drawn off-screen into a bitmap the size of the client area, so the check does
    // not depend on the window being visible.
    wxBitmap bitmap(shape->GetClientSize());
    {
        wxMemoryDC dc(bitmap);
        shape->draw(dc);
    }
    // The memory DC's scope has already ended, which releases the bitmap from the DC before it is
    // converted to an image.
    const wxImage image = bitmap.ConvertToImage();
    return {image.GetRed(point.x, point.y), image.GetGreen(point.x, point.y), image.GetBlue(point.x, point.y)};
}

TEST_F(LoginRemoverTest, LabelButtonLooksPressedWhileHeldAndActsAfterRelease)
{
    LabelButton* button = remover().Label7;
    const auto expectLook = [&](const wxColour& fill, const wxColour& text, const wxColour& border) {
        EXPECT_EQ(button->fillColour(), fill);
        EXPECT_EQ(button->textColour(), text);
        EXPECT_EQ(button->borderColour(), border);
        // (3, 3) lies inside the face and shows the fill; (0, 0) is the corner pixel and shows the
        // border.
        EXPECT_EQ(drawnAt(button, {3, 3}), fill);
        EXPECT_EQ(drawnAt(button, {0, 0}), border);
    };
    // The resting look: window-coloured fill with a white caption and a white border. While
    // pressed, the colours become a white fill with black text and border.
    expectLook(platform::kWindowColour, *wxWHITE, *wxWHITE);

    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetPosition({5, 5});
    button->GetEventHandler()->ProcessEvent(down);
    expectLook(*wxWHITE, *wxBLACK, *wxBLACK);

    // Released away from the button: back at rest, and no help box.
    wxMouseEvent away(wxEVT_LEFT_UP);
    // x = -20 is left of the button, so this release counts as leaving the button, and the help
    // action must not run.
    away.SetPosition({-20, 5});
    button->GetEventHandler()->ProcessEvent(away);
    expectLook(platform::kWindowColour, *wxWHITE, *wxWHITE);

    // Released over it: the help box comes, and the button is at rest by then.
    wxTEST_DIALOG(clickLabel(button), ExpectMessage(kRemovalHelp, "Note", wxOK | wxICON_NONE, wxID_OK,
                                                    [&] { expectLook(platform::kWindowColour, *wxWHITE, *wxWHITE); }));

    button->setPressedLook();
    remover().Label5->setPressedLook();
    // startmain puts every label button back to its resting look, even buttons left looking
    // pressed.
    remover().startmain();
    for (auto* b : {remover().Label5, remover().Label6, remover().Label7}) {
        EXPECT_EQ(b->fillColour(), platform::kWindowColour);
        EXPECT_EQ(b->textColour(), *wxWHITE);
        EXPECT_EQ(b->borderColour(), *wxWHITE);
    }
}

TEST_F(LoginRemoverTest, DoubleClickActsOnce)
{
    LabelButton* button = remover().Label7;
    const auto send = [&](wxEventType type) {
        wxMouseEvent event(type);
        event.SetPosition({5, 5});
        button->GetEventHandler()->ProcessEvent(event);
    };
    // The native sequence down, up, double-click, up must show exactly one help box; a second box
    // would be unexpected and fail the test.
    wxTEST_DIALOG(
        {
            send(wxEVT_LEFT_DOWN);
            send(wxEVT_LEFT_UP);
            send(wxEVT_LEFT_DCLICK);
            send(wxEVT_LEFT_UP);
        },
        ExpectMessage(kRemovalHelp, "Note", wxOK | wxICON_NONE));
    EXPECT_EQ(button->fillColour(), platform::kWindowColour);
}

TEST_F(LoginRemoverTest, ControlsOutlivingTheRemoverDoNothing)
{
    // After reading, qqnumber is "12345". Once the remover is gone, its controls remain as
    // children of the frame and may still receive events.
    openFound("ab12345,67890\r\n");
    m_remover.reset();
    wxComboBox* combo = dynamic_cast<wxComboBox*>(m_frame->FindWindow("Combo1"));
    ASSERT_NE(combo, nullptr);
    wxCommandEvent chosen(wxEVT_COMBOBOX, combo->GetId());
    chosen.SetInt(1);
    combo->GetEventHandler()->ProcessEvent(chosen);
    // Entry 1 was chosen, but the number is unchanged, so the combo's handler no longer acts once
    // the remover is destroyed.
    EXPECT_EQ(state().qqnumber, "12345");
    auto* help = dynamic_cast<LabelButton*>(m_frame->FindWindow("Label7"));
    ASSERT_NE(help, nullptr);
    clickLabel(help); // no help box: an unexpected one would fail the test
}

TEST_F(LoginRemoverTest, OpendatListsTheNumbersAndShortensThePath)
{
    openFound("ab12345,67890\r\n");
    // opendat cuts the last five characters: "C:\program files\oicq\DAT\" loses "\DAT\" and keeps
    // the search's lower-case spelling.
    EXPECT_EQ(state().oicqpath, "C:\\program files\\oicq");
    // The first two characters of the line belong to no entry. The rest is split at commas, so
    // "ab12345,67890" lists 12345 and 67890.
    EXPECT_EQ(entries(), (std::vector<wxString>{"12345", "67890"}));
    EXPECT_EQ(remover().Combo1->GetValue(), "12345");
    EXPECT_EQ(remover().Combo1->GetSelection(), 0);
    EXPECT_EQ(state().qqnumber, "12345");
    EXPECT_TRUE(remover().qqchosen());
    EXPECT_TRUE(remover().datloaded());
    EXPECT_EQ(remover().datline(), "ab12345,67890");
    EXPECT_EQ(remover().Text1->GetValue(), kDefaultPath);
    // Reading the list never starts the program; only a manual lookup does.
    EXPECT_TRUE(m_test.launched.empty());
}

TEST_F(LoginRemoverTest, OpendatOfTheRewrittenLayoutChoosesTheEmptyFirstSlot)
{
    openFound(kLaidOut);
    const std::vector<wxString> list = entries();
    // This layout yields 19 slots, with the two numbers in slots 14 and 18 and all the others
    // empty.
    ASSERT_EQ(list.size(), 19u);
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i], i == 14 ? "12345" : i == 18 ? "67890123" : "") << i;
    // The first slot is chosen even though it is empty, so qqnumber becomes "" while qqchosen
    // still reports a choice.
    EXPECT_EQ(remover().Combo1->GetValue(), "");
    EXPECT_EQ(state().qqnumber, "");
    EXPECT_TRUE(remover().qqchosen());
}

TEST_F(LoginRemoverTest, OpendatFailuresSayPathNotFound)
{
    // No file where the search claimed one: the path keeps its DAT\ ending.
    state().oicqpath = "C:\\Program Files\\OICQ\\DAT\\";
    wxTEST_DIALOG(remover().opendat(), pathNotFound());
    // A failed reading leaves the path uncut, because the cut only follows a successful reading.
    EXPECT_EQ(state().oicqpath, "C:\\Program Files\\OICQ\\DAT\\");
    EXPECT_FALSE(remover().datloaded());
    EXPECT_FALSE(remover().qqchosen());
    EXPECT_EQ(remover().Combo1->GetCount(), 0u);

    // An empty file has no line to read.
    m_prefix.file(kConfig, "");
    wxTEST_DIALOG(remover().opendat(), pathNotFound());
    EXPECT_EQ(state().oicqpath, "C:\\Program Files\\OICQ\\DAT\\");
    EXPECT_FALSE(remover().datloaded());
    EXPECT_EQ(remover().Combo1->GetCount(), 0u);

    // Too many slots: the file was read, but nothing is listed.
    m_prefix.file(kConfig, "ab" + std::string(101, ',') + "9\r\n");
    wxTEST_DIALOG(remover().opendat(), pathNotFound());
    EXPECT_EQ(state().oicqpath, "C:\\Program Files\\OICQ\\DAT\\");
    EXPECT_TRUE(remover().datloaded());
    EXPECT_FALSE(remover().qqchosen());
    EXPECT_EQ(remover().Combo1->GetCount(), 0u);
}

TEST_F(LoginRemoverTest, ChoosingAnEntrySetsTheNumberButTypingDoesNot)
{
    openFound("ab12345,67890\r\n");
    wxComboBox* combo = remover().Combo1;
    // SetSelection alone sends no event, so the wxEVT_COMBOBOX event is built and sent by hand, as
    // a user's pick would send it.
    combo->SetSelection(1);
    wxCommandEvent chosen(wxEVT_COMBOBOX, combo->GetId());
    chosen.SetInt(1);
    chosen.SetString("67890");
    chosen.SetEventObject(combo);
    combo->GetEventHandler()->ProcessEvent(chosen);
    EXPECT_EQ(state().qqnumber, "67890");

    // Typing into the combo never changes the chosen number; only picking from the list does.
    combo->SetValue("555"); // sends the text event that typing sends
    test::flushEvents();
    EXPECT_EQ(state().qqnumber, "67890");
}

TEST_F(LoginRemoverTest, ManualLookupReadsTheDatFolderAndStartsTheProgram)
{
    // The Tencent folder must exist, since with no earlier choice the lookup's dialog is expected
    // to open there.
    m_prefix.folder("C:\\Program Files\\Tencent");
    m_prefix.file("D:\\Games\\QQ\\QQ.exe", "MZ");
    // The folder and file are spelled "Dat" and "Oicq2000.cfg" here, so the lookup finds the
    // configuration whatever the letter case.
    m_prefix.file("D:\\Games\\QQ\\Dat\\Oicq2000.cfg", "ab111,222\r\n");
    wxTEST_DIALOG(clickLabel(remover().Label5), ExpectLookup(m_prefix.host("D:\\Games\\QQ\\QQ.exe"), wxID_OK,
                                                             m_prefix.host("C:\\Program Files\\Tencent")));
    // After a lookup the path is the program's folder without a trailing backslash, and the
    // program itself is launched once.
    EXPECT_EQ(state().oicqpath, "D:\\Games\\QQ");
    EXPECT_EQ(remover().Text1->GetValue(), "D:\\Games\\QQ\\QQ.exe");
    EXPECT_EQ(entries(), (std::vector<wxString>{"111", "222"}));
    EXPECT_EQ(state().qqnumber, "111");
    EXPECT_TRUE(remover().qqchosen());
    EXPECT_EQ(m_test.launched, std::vector<std::string>{"D:\\Games\\QQ\\QQ.exe"});

    // The next lookup starts in the folder of the file chosen last.
    m_prefix.file("C:\\QQ.exe");
    m_prefix.file("C:\\DAT\\OICQ2000.CFG", "ab7\r\n");
    wxTEST_DIALOG(remover().manualLookup(),
                  ExpectLookup(m_prefix.host("C:\\QQ.exe"), wxID_OK, m_prefix.host("D:\\Games\\QQ")));
    // The folder of "C:\QQ.exe" is just the drive, "C:", with no backslash after it.
    EXPECT_EQ(state().oicqpath, "C:");
    EXPECT_EQ(entries(), (std::vector<wxString>{"7"}));
    EXPECT_EQ(m_test.launched.size(), 2u);
}

TEST_F(LoginRemoverTest, OpendatShortensANonAsciiPathByCharacters)
{
    m_prefix.file("C:\\腾讯\\安装DAT\\OICQ2000.CFG", "ab777\r\n");
    state().oicqpath = "C:\\腾讯\\安装DAT\\";
    remover().opendat();
    // The cut counts characters, not bytes: "安装DAT\" loses five characters, one of them the CJK
    // "装", leaving "C:\腾讯\安".
    EXPECT_EQ(state().oicqpath, "C:\\腾讯\\安");
    EXPECT_EQ(entries(), (std::vector<wxString>{"777"}));
}

TEST_F(LoginRemoverTest, AProgramThatWillNotStartSaysPathNotFound)
{
    m_prefix.file("D:\\QQ\\QQ.exe", "MZ");
    m_prefix.file("D:\\QQ\\dat\\oicq2000.cfg", "ab1,2\r\n");
    std::vector<std::string> tried;
    // Stands in for the real launcher, records each attempt and reports failure, so the remover
    // must show the failure box.
    state().launchProgram = [&](const std::string& path) {
        tried.push_back(path);
        return false;
    };
    // The file dialog comes first and the failure box second; wxTEST_DIALOG expects them in this
    // order.
    wxTEST_DIALOG(remover().manualLookup(), ExpectLookup(m_prefix.host("D:\\QQ\\QQ.exe")), pathNotFound());
    EXPECT_EQ(tried, std::vector<std::string>{"D:\\QQ\\QQ.exe"});
    // The steps before the start stand: the list was read.
    EXPECT_EQ(entries(), (std::vector<wxString>{"1", "2"}));
    EXPECT_EQ(state().oicqpath, "D:\\QQ");
}

TEST_F(LoginRemoverTest, CancelledLookupChangesNothingEvenAfterAnEarlierChoice)
{
    const auto cancel = [&] {
        // The cancelled lookup's box uses the title "NOTE" in capitals, unlike the remover's other
        // boxes.
        wxTEST_DIALOG(remover().manualLookup(), ExpectLookup({}, wxID_CANCEL),
                      ExpectMessage(kNoFileChosen, "NOTE", wxOK | wxICON_INFORMATION));
    };
    cancel();
    EXPECT_EQ(state().oicqpath, "");
    EXPECT_EQ(remover().Combo1->GetValue(), kNotLookedUp);
    EXPECT_FALSE(remover().datloaded());

    m_prefix.file("D:\\QQ\\QQ.exe");
    m_prefix.file("D:\\QQ\\dat\\oicq2000.cfg", "ab1,2\r\n");
    wxTEST_DIALOG(remover().manualLookup(), ExpectLookup(m_prefix.host("D:\\QQ\\QQ.exe")));
    ASSERT_EQ(m_test.launched.size(), 1u);

    // The earlier file is neither read again nor started again.
    m_prefix.file("D:\\QQ\\dat\\oicq2000.cfg", "ab3\r\n");
    cancel();
    EXPECT_EQ(m_test.launched.size(), 1u);
    EXPECT_EQ(entries(), (std::vector<wxString>{"1", "2"}));
    EXPECT_EQ(remover().Text1->GetValue(), "D:\\QQ\\QQ.exe");
}

TEST_F(LoginRemoverTest, LookupFailuresSayPathNotFoundAndStartNothing)
{
    openFound("ab12345\r\n");
    m_prefix.file("D:\\NoDat\\QQ.exe");
    m_prefix.file("D:\\Full\\QQ.exe");
    // The file has 120 NUL bytes after "ab" and no line break; the reading fails, yet the file
    // still counts as loaded.
    m_prefix.file("D:\\Full\\DAT\\OICQ2000.CFG", "ab" + std::string(120, '\0'));

    // The folder has no dat: the list is emptied, the path is the program's folder.
    wxTEST_DIALOG(remover().manualLookup(), ExpectLookup(m_prefix.host("D:\\NoDat\\QQ.exe")), pathNotFound());
    // With no DAT folder, the list is cleared, Text1 goes back to its default, and the path is
    // still set to the program's folder.
    EXPECT_EQ(state().oicqpath, "D:\\NoDat");
    EXPECT_EQ(remover().Combo1->GetCount(), 0u);
    EXPECT_EQ(remover().Text1->GetValue(), kDefaultPath);

    wxTEST_DIALOG(remover().manualLookup(), ExpectLookup(m_prefix.host("D:\\Full\\QQ.exe")), pathNotFound());
    EXPECT_EQ(state().oicqpath, "D:\\Full");
    EXPECT_EQ(remover().Combo1->GetCount(), 0u);
    EXPECT_TRUE(remover().datloaded());
    EXPECT_TRUE(m_test.launched.empty());
    // A failed reading leaves qqnumber at the value chosen by openFound before it.
    EXPECT_EQ(state().qqnumber, "12345") << "a failed reading chooses nothing";
}

TEST_F(LoginRemoverTest, AFileOutsideEveryDriveSaysPathNotFoundAndStartsNothing)
{
#ifdef _WIN32
    GTEST_SKIP() << "on Windows every file lies on a drive";
#else
    openFound("ab12345\r\n");
    // A file outside every drive has no Windows path to work from.
    test::TempDir outside;
    test::writeFile(outside / "QQ.exe", "MZ");
    // The temp folder lies outside the prefix, so the chosen file has no Windows path to work
    // from.
    wxTEST_DIALOG(remover().manualLookup(), ExpectLookup(outside / "QQ.exe"), pathNotFound());
    // The path keeps the value left by openFound, since nothing from the failed lookup is taken
    // over.
    EXPECT_EQ(state().oicqpath, "C:\\program files\\oicq");
    EXPECT_TRUE(m_test.launched.empty());
    EXPECT_EQ(state().qqnumber, "12345") << "a failed reading chooses nothing";
#endif
}

TEST_F(LoginRemoverTest, RemovalIsRefusedWithoutAChosenEntry)
{
    // Nothing read yet.
    wxTEST_DIALOG(clickLabel(remover().Label6), nothingChosen());
    // Option2 selects removing all entries. Even this mode is refused while nothing has been read.
    remover().Option2->SetValue(true);
    wxTEST_DIALOG(clickLabel(remover().Label6), nothingChosen());
    remover().Option1->SetValue(true);

    // An empty first slot is shown.
    openFound(kLaidOut);
    wxTEST_DIALOG(clickLabel(remover().Label6), nothingChosen());
    // The "please choose" text does not count as a choice, even though it is shown in the combo.
    remover().Combo1->SetValue(kPleaseChoose);
    wxTEST_DIALOG(clickLabel(remover().Label6), nothingChosen());
    // None of the refused attempts touched the file, so its bytes are still the layout written at
    // the start.
    EXPECT_EQ(test::readFile(configHost()), kLaidOut);
}

TEST_F(LoginRemoverTest, DeleteOneRewritesTheFileFromTheRemainingEntries)
{
    openFound("ab12345,67890\r\n");
    // Answering no leaves both the file and the list as they were.
    removeAnswering(kReallyDeleteOne, wxID_NO);
    EXPECT_EQ(test::readFile(configHost()), "ab12345,67890\r\n");
    EXPECT_EQ(entries().size(), 2u);

    removeAnswering(kReallyDeleteOne, wxID_YES);
    // After a yes the file is written in the rewritten layout, even though it was read from a
    // plain line. The bytes are spelled out in full so that any change to that layout shows up.
    EXPECT_EQ(test::readFile(configHost()), "\0\0\0\0\0\0\0\0\x01\0\0\0\x05\0\0\0"
                                            "67890\r\n"s);
    EXPECT_EQ(entries(), std::vector<wxString>{"67890"});
    // Removal clears the combo's selection, so a second removal needs a new choice first.
    EXPECT_EQ(remover().Combo1->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(state().qqnumber, "12345") << "the chosen number stays until another is chosen";
    // The folder's first entry is still the configuration file under its original upper-case name,
    // found through the search's lower-case path.
    EXPECT_EQ(fs::directory_iterator(configHost().parent_path())->path().filename(), "OICQ2000.CFG");

    // The last entry: a file without entries.
    remover().Combo1->SetSelection(0);
    removeAnswering(kReallyDeleteOne, wxID_YES);
    // Removing the only entry left still writes a file, one with no entries, rather than deleting
    // it.
    EXPECT_EQ(test::readFile(configHost()), "\0\0\0\0\0\0\0\0\0\0\0\0\r\n"s);
    EXPECT_EQ(remover().Combo1->GetCount(), 0u);
}

TEST_F(LoginRemoverTest, DeleteOneLeavesEmptySlotsOutOfTheFile)
{
    openFound(kLaidOut);
    // Slot 14 holds 12345; the other eighteen slots hold 67890123 and seventeen empty strings.
    remover().Combo1->SetSelection(14);
    removeAnswering(kReallyDeleteOne, wxID_YES);
    // Eighteen entries remain in the list; the one number among them is all the
    // file holds, so the next reading finds the same list as this one did.
    EXPECT_EQ(remover().Combo1->GetCount(), 18u);
    EXPECT_EQ(test::readFile(configHost()), "\0\0\0\0\0\0\0\0\x01\0\0\0"
                                            "\x08\0\0\0"
                                            "67890123\r\n"s);
}

TEST_F(LoginRemoverTest, TypedNumberRemovesNothing)
{
    openFound("ab12345,67890\r\n");
    // "67890" matches a listed entry, yet typing it is no choice; the question is still asked, but
    // answering yes leaves the file unchanged.
    for (const char* typed : {"99999", "67890"}) {
        remover().Combo1->SetValue(typed);
        removeAnswering(kReallyDeleteOne, wxID_YES);
        EXPECT_EQ(test::readFile(configHost()), "ab12345,67890\r\n") << typed;
        EXPECT_EQ(entries().size(), 2u);
    }
}

TEST_F(LoginRemoverTest, DeleteAllDeletesTheFileThatWasReadAndEmptiesTheList)
{
    openFound("ab12345,67890\r\n");
    m_prefix.file("C:\\Program Files\\OICQ\\DAT\\keep.cfg", "x");
    remover().Option2->SetValue(true);
    // In delete-all mode the question differs, and answering no keeps the file.
    removeAnswering(kReallyDeleteAll, wxID_NO);
    EXPECT_TRUE(fs::exists(configHost()));

    removeAnswering(kReallyDeleteAll, wxID_YES);
    EXPECT_FALSE(fs::exists(configHost()));
    // Only the file that was read is deleted; other files in the DAT folder stay.
    EXPECT_TRUE(fs::exists(m_prefix.host("C:\\Program Files\\OICQ\\DAT\\keep.cfg")));
    EXPECT_EQ(remover().Combo1->GetCount(), 0u);

    // Nothing is left that a later removal could write back.
    remover().Option1->SetValue(true);
    // After a delete-all, the list is empty, so a single removal is refused and cannot write the
    // deleted file back.
    wxTEST_DIALOG(clickLabel(remover().Label6), nothingChosen());
    EXPECT_FALSE(fs::exists(configHost()));
}

TEST_F(LoginRemoverTest, FailedRewritesEndSilentlyAndKeepTheOldFile)
{
    // An entry too long for its length byte stays in the list: the file may not
    // be rewritten at all.
    const std::string longLine = "ab" + std::string(300, '7') + ",12345\r\n";
    openFound(longLine);
    // Removing 12345 would leave the long entry, so the rewrite fails, and no box comes after the
    // question.
    remover().Combo1->SetSelection(1);
    removeAnswering(kReallyDeleteOne, wxID_YES);
    EXPECT_EQ(test::readFile(configHost()), longLine);
    EXPECT_EQ(entries().size(), 2u);

    // The disk refuses the new content half-way: the old file stays byte for byte
    // and nothing is left beside it.
#ifdef _WIN32
    std::cout << "[ SKIPPED CASE ] a disk that refuses half-way: Windows has no file size limit to set\n";
#else
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    // An 8-byte limit lets the write start but stops it before the content is complete. The old
    // limit is restored straight after the removal.
    tiny.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &tiny);
    // Removing the long entry leaves 12345, which is short enough to fit its length byte, so only
    // the size limit makes this rewrite fail.
    remover().Combo1->SetSelection(0);
    removeAnswering(kReallyDeleteOne, wxID_YES);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(test::readFile(configHost()), longLine);
    EXPECT_EQ(entries().size(), 2u);
    std::vector<fs::path> inDat;
    for (const auto& entry : fs::directory_iterator(configHost().parent_path()))
        inDat.push_back(entry.path().filename());
    // No partial or temporary file remains in the folder beside the configuration file.
    EXPECT_EQ(inDat, std::vector<fs::path>{"OICQ2000.CFG"});
#endif
}

TEST_F(LoginRemoverTest, VanishedTargetsEndSilently)
{
    openFound("ab12345,67890\r\n");
    // The configuration file has become a folder.
    fs::remove(configHost());
    fs::create_directory(configHost());
    // Neither removal mode can touch a folder in the file's place. Both end with no box after the
    // question, and the list keeps its two entries.
    removeAnswering(kReallyDeleteOne, wxID_YES);
    remover().Option2->SetValue(true);
    removeAnswering(kReallyDeleteAll, wxID_YES);
    EXPECT_TRUE(fs::is_directory(configHost()));
    EXPECT_EQ(entries().size(), 2u);

    // The dat folder has become a file.
    fs::remove_all(configHost().parent_path());
    // The DAT path now names a plain file, so writing beneath it must fail without changing that
    // file's content.
    test::writeFile(configHost().parent_path(), "not a folder");
    remover().Option1->SetValue(true);
    remover().Combo1->SetSelection(0);
    removeAnswering(kReallyDeleteOne, wxID_YES);
    EXPECT_EQ(test::readFile(configHost().parent_path()), "not a folder");
    EXPECT_EQ(entries().size(), 2u);
}

} // namespace
} // namespace lumora::loginlist
