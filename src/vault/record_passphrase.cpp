/*
 * Checks a typed passphrase and keeps or drops the run's RecordKeys in State, deciding from them
 * when a run must ask again.
 */
#include "vault/record_passphrase.h"

namespace lumora::vault {

namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): two Chinese characters, six
// bytes, count as 2.
std::size_t characterCount(std::string_view utf8)
{
    std::size_t count = 0;
    for (const char byte : utf8)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80)
            ++count;
    return count;
}

} // namespace

PassphraseProblem checkPassphrase(std::string_view typed, std::optional<std::string_view> confirmation)
{
    if (typed.empty())
        return PassphraseProblem::Empty;
    // Typed once, any non-empty passphrase passes; the length rule applies only when one is set
    // with a confirmation.
    if (!confirmation)
        return PassphraseProblem::None;
    if (characterCount(typed) < kShortestPassphrase)
        return PassphraseProblem::TooShort;
    if (*confirmation != typed)
        return PassphraseProblem::Different;
    return PassphraseProblem::None;
}

bool mustAskPassphrase(const State& state, PassphraseUse use)
{
    if (!state.recordKeys)
        return true;
    // Any keys suffice for a restore; a save also needs them marked confirmed.
    return use == PassphraseUse::Save && !state.recordKeys->confirmed();
}

std::shared_ptr<RecordKeys> keepPassphrase(State& state, std::string_view passphrase, bool confirmed)
{
    // Replaces any earlier keys; holders of the old shared_ptr keep theirs until they let go.
    state.recordKeys = std::make_shared<RecordKeys>(passphrase);
    if (confirmed)
        state.recordKeys->markConfirmed();
    return state.recordKeys;
}

void forgetPassphrase(State& state)
{
    state.recordKeys.reset();
}

} // namespace lumora::vault
