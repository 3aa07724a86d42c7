#pragma once

#include <cstddef>

#include "shell/events.h"
#include "util/result.h"

namespace lumivane {

// Live messages the shell still holds when the program ends (the page never took them in, or took
// them in and no save holds them yet) are sealed into the data directory, and reach the page again
// once it listens for them after a later sign-in. Sealed with the store's sealing key: the session
// data key while someone is signed in, else the master key in the Secret Service; either opens
// them at the next sign-in of the workspace, whichever account it is.

// Seals what `events` holds into a file of its own, then removes the files restored in this run
// (their messages are part of what was just written). Answers how many messages were held; a
// failure leaves every earlier file as it was.
Result<std::size_t> keep_held_live(PageEvents& events);

// How many live messages `events` holds.
std::size_t held_live_count(PageEvents& events);

// Hands what earlier runs sealed to `events`, once per file and run. A file that cannot be opened
// yet (sealed under a data key no one holds now) stays for a later sign-in.
void restore_held_live(PageEvents& events);

// After a save: once nothing restored is held any more, the files it came from are removed.
void forget_restored_live_once_saved(PageEvents& events);

}  // namespace lumivane
