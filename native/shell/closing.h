#pragma once

#include <gtk/gtk.h>

namespace lumivane {

// How long a page that does not answer may hold the close (the store writing never counts).
inline constexpr guint kPageFlushBoundMs = 4000;

// Whether the call returns at once (the window closes later) or only once the window is closed.
enum class CloseWait { later, here };

// Closes `window` (which holds the page's web view) once the page has sent what waits to be saved
// and the secure store answered. Only a page that does not answer within `bound_ms`, while no save
// runs, is not waited for; a page that answered has much longer to build its last save, and a
// running save is always waited for. A second request while one is under way changes nothing.
// Before the window goes, the live messages the shell holds are sealed for the next sign-in; where
// they cannot be, `ask_before_loss` asks the analyst first, who may stay.
void close_after_page_flush(GtkWindow* window, guint bound_ms = kPageFlushBoundMs,
                            CloseWait wait = CloseWait::later, bool ask_before_loss = false);

// Whether a close of `window` is under way: it goes once the page has answered.
bool is_closing(GtkWindow* window);

}  // namespace lumivane
