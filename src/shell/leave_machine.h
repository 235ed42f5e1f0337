#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "state/state.h"
#include "vault/transfer.h"
#include "vault/view_relay.h"

// Leaving an internet café's machine in one step: the chosen number's records
// saved to the FTP space and verified, the local copies deleted, the number taken
// out of the login wizard, the saved FTP address forgotten. Each step runs only
// when the one before it succeeded, so a failure leaves the number and the address
// for another try and deletes nothing that is not safe on the server.
namespace lumora::shell {

// How the sequence ended.
struct LeaveOutcome {
    enum class Result { Done, Failed, Stopped };
    Result result = Result::Stopped;
    // What the user reads last: what was done, or what failed.
    std::string text;
    // Why it failed, as the steps said it (empty when they said nothing).
    std::string reason;
};

// The question asked before anything happens, naming what happens to the number.
std::string leaveQuestion(const std::string& number);

// Whether an address of the user's own is saved beside the program (the login can
// go without asking); the built-in account or an address without its password
// needs the login dialog.
bool leaveAddressSaved(const State& state);

// Stands in front of the transfer window's view while the sequence saves the
// records. The deletion question has been answered by the first question: Yes
// when every file was stored and verified. A deletion question after a partial
// failure is answered No, as the sequence stops there. What the save says goes
// into the sequence's last message instead of boxes of its own; the question
// about server copies worth keeping still goes to the user.
class LeavingView : public vault::TransferView {
public:
    explicit LeavingView(vault::TransferView& window) : m_window(window) {}

    bool deletionConfirmed() const { return m_deletionConfirmed; }
    // What the save said, one entry per message.
    const std::vector<std::string>& said() const { return m_said; }

    void showLocal(const std::string& folder, const std::vector<std::string>& directories,
                   const std::vector<std::string>& files) override;
    void showRemote(const std::string& folder, const std::vector<std::string>& directories,
                    const std::vector<std::string>& files) override;
    void setStatus(const std::string& text) override;
    void message(const std::string& text, vault::MessageIcon icon, const std::string& title) override;
    void explain(const std::string& text, const std::string& reason, vault::MessageIcon icon,
                 const std::string& title) override;
    bool ask(const std::string& text, vault::MessageIcon icon, const std::string& title) override;
    void busy(bool on) override;
    void transferring(bool on) override;
    void running(bool on) override;
    void progress(const vault::TransferProgress& progress) override;
    // The passphrase of encrypted records is the user's to type, as in any save.
    std::shared_ptr<vault::RecordKeys> askPassphrase(vault::PassphraseUse use) override
    {
        return m_window.askPassphrase(use);
    }

private:
    vault::TransferView& m_window;
    bool m_filesMoving = false; // the files have started to move: questions now are about deleting them
    bool m_deletionConfirmed = false;
    std::vector<std::string> m_said;
};

class LeaveMachine {
public:
    explicit LeaveMachine(State& state) : m_state(state) {}

    // The whole sequence after the login, on the session's thread: the session
    // is logged in and reports to `relay`.
    LeaveOutcome run(vault::TransferSession& session, vault::ViewRelay& relay);

    // The steps after the save, given whether it stored and verified every
    // file, what it left in the record folder and what it said: the number out
    // of the login wizard, then the address forgotten. `saved` counts the records
    // saved, for the last message.
    LeaveOutcome finish(bool allStored, const std::vector<std::string>& left, const std::vector<std::string>& said,
                        std::size_t saved);

    // The records in the chosen number's record folder now (files the transfer
    // window lists: no folders, nothing hidden); empty when there is no folder.
    std::vector<std::string> recordsLeft() const;
    // The record folder, a Windows path.
    std::string recordFolder() const;

private:
    // False with `why` set when the number is still in the login wizard.
    bool removeNumber(std::string& why);
    // False with `why` set when a file of the address is still there.
    bool forgetAddress(std::string& why);

    State& m_state;
};

} // namespace lumora::shell
