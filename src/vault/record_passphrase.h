#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "state/state.h"
#include "vault/record_cipher.h"

// When a run asks for the passphrase of the records kept encrypted, and what it
// takes. The passphrase lives in the run's RecordKeys (State::recordKeys) for the
// program's run at most; nothing of it is ever written to a file.
namespace lumora::vault {

enum class PassphraseUse {
    Save,    // records are about to be encrypted with it
    Restore, // records saved with it are about to be opened
};

// A passphrase set for saving: long enough that guessing it costs more than a
// café visit's worth of Argon2id.
inline constexpr std::size_t kShortestPassphrase = 8;

enum class PassphraseProblem {
    None,
    Empty,
    TooShort,  // fewer than kShortestPassphrase characters (a Chinese one counts as one)
    Different, // the confirmation does not repeat it
};

// Checks what was typed; `confirmation` is there when the passphrase is being set
// for saving, where a typing slip would lock the records away for good.
PassphraseProblem checkPassphrase(std::string_view typed, std::optional<std::string_view> confirmation);

// Whether the run must ask: no passphrase yet in this program's run, or a save
// with one that was typed once only (for a restore, which proves nothing when it
// met no encrypted record).
bool mustAskPassphrase(const State& state, PassphraseUse use);

// Keeps a passphrase for the rest of the program's run; `confirmed` when it was
// typed twice.
std::shared_ptr<RecordKeys> keepPassphrase(State& state, std::string_view passphrase, bool confirmed);

// Drops the passphrase (a restore found it wrong): the next run asks again.
void forgetPassphrase(State& state);

} // namespace lumora::vault
