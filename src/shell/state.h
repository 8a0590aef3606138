#pragma once
// Typed managed state of the application (core/managed_state.h): the shell holds the one instance
// and hands it to the command layer.
#include "core/managed_state.h"

namespace tobrel::shell {

using ManagedState = tobrel::ManagedState;

} // namespace tobrel::shell
