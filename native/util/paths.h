#pragma once

#include <filesystem>
#include <optional>

#include "util/result.h"

namespace lumivane {

// The user's home directory: HOME when it is set and not empty, else the password database's
// entry for this user; nothing when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The data directory `~/.lumivane`; never created here. Fails with "Cannot resolve home
// directory" when there is no home directory. The first lookup of a directory in this process
// removes the temporary files a killed private write left there.
Result<std::filesystem::path> lumivane_dir();

}  // namespace lumivane
