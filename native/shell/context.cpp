/*
 * Fills an AppContext only after each check has passed, so a caller gets either a complete context
 * or the first error.
 */
#include "shell/context.h"

#include <gio/gio.h>

#include "build_config.h"

namespace lumivane {

Result<AppContext> build_app_context(std::string app_id, std::span<const EmbeddedFile> files) {
  if (!g_application_id_is_valid(app_id.c_str()))
    return fail("invalid application identifier \"" + app_id + "\"");
  const EmbeddedFile* index = find_embedded_file(files, "/index.html");
  if (!index) return fail("the page document /index.html is not embedded (build the page first)");
  // Only success matters here: the unpacked page is discarded, and other files go unchecked.
  LV_TRY(decompress_embedded_file(*index));
  AppContext context;
  context.version = LUMIVANE_VERSION;
  context.app_id = std::move(app_id);
  // A span owns nothing, so the caller's table must outlive the context.
  context.files = files;
  return context;
}

}  // namespace lumivane
