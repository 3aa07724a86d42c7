#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "util/result.h"

namespace lumivane {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using SubprocessPtr = std::unique_ptr<GSubprocess, GObjectUnref>;

// Starts `argv` with exactly `env` as its environment. Standard input is the null device, so a
// bridge that would read it sees its end at once instead of taking the program's input.
// On failure the error is the launcher's own text.
Result<SubprocessPtr> start_process(const std::vector<std::string>& argv,
                                    const std::map<std::string, std::string>& env,
                                    GSubprocessFlags output_flags);

}  // namespace lumivane
