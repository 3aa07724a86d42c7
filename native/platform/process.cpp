#include "platform/process.h"

#include <cerrno>
#include <sys/prctl.h>
#include <sys/resource.h>

#include "util/files.h"

namespace lumivane {

Status keep_process_memory_private() {
  const struct rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) return fail(os_error_text(errno));
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace lumivane
