// The window's close button as a window manager sends it: a WM_DELETE_WINDOW message to the
// window (Xvfb runs no window manager, and `xdotool windowclose` destroys the window instead).
import { run } from "./harness.mjs";

const SEND = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]
d = x.XOpenDisplay(None)
if not d: sys.exit("cannot open the display")
window = int(sys.argv[1])
e = ClientMessage()
e.type = 33  # ClientMessage
e.window = window
e.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.format = 32
e.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
e.l[1] = 0  # CurrentTime
if not x.XSendEvent(d, window, 0, 0, ctypes.byref(e)): sys.exit("XSendEvent failed")
x.XFlush(d)
x.XCloseDisplay(d)
`;

/** Presses the close button of the X window `id` (from `visibleWindows`). */
export async function pressCloseButton(id) {
  await run("python3", ["-c", SEND, String(id)]);
}
