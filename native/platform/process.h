#pragma once

#include "util/result.h"

namespace lumivane {

// While an analyst is signed in, this process holds the data key, and during a sign-in the
// passcode. Keeps that memory out of core dumps and out of reach of other processes of the same
// user (no ptrace attach, no /proc/<pid>/mem), as password managers on Linux do. Called first
// thing at start; children started later reset the flag when they execute their program.
Status keep_process_memory_private();

}  // namespace lumivane
