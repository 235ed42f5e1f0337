#pragma once

#include "state/state.h"

namespace lumora::shell {

// Opens the program's first window, the search window, which takes it from there.
void startProgram(State& state);

} // namespace lumora::shell
