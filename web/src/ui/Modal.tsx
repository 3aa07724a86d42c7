// Overlays drawn over the page (menus, the palette, dialogs) share one stack: Escape closes only the
// topmost, a dialog or the palette keeps keyboard focus inside itself while it is on top, and focus
// goes back to what opened an overlay when it closes. Their stacking order is the --z-* tokens.
import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { useDisplay } from "../store/display";
import { ThemePortal } from "./ThemePortal";

type LayerKind = "menu" | "palette" | "dialog";

interface Layer {
  kind: LayerKind;
  element: () => HTMLElement | null;
  onClose: () => void;
}

const layers: Layer[] = [];

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The elements of `root` that Tab reaches, in order. */
function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest("[inert], [hidden]"));
}

/** Whether a dialog is open (the palette and menus are not dialogs). The palette shortcut is
 *  ignored then, so the palette never opens behind a dialog and takes its typing. */
export function isDialogOpen(): boolean {
  return layers.some((layer) => layer.kind === "dialog");
}

const top = (): Layer | undefined => layers[layers.length - 1];
const traps = (layer: Layer | undefined) => layer !== undefined && layer.kind !== "menu";

function onKeyDown(event: KeyboardEvent): void {
  const layer = top();
  if (!layer) return;
  if (event.key === "Escape") {
    // A control inside the overlay that handles Escape itself (and says so) goes first.
    if (event.defaultPrevented) return;
    event.preventDefault();
    event.stopPropagation();
    layer.onClose();
    return;
  }
  if (event.key !== "Tab" || !traps(layer)) return;
  const root = layer.element();
  if (!root) return;
  const items = focusableIn(root);
  if (items.length === 0) {
    event.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  if (!root.contains(active)) {
    event.preventDefault();
    first.focus();
  } else if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

// Focus that leaves the top dialog (a click on the page behind it, a script) is brought back.
function onFocusIn(event: FocusEvent): void {
  const layer = top();
  if (!traps(layer)) return;
  const root = layer!.element();
  const target = event.target as Node | null;
  if (!root || !target || root.contains(target)) return;
  (focusableIn(root)[0] ?? root).focus();
}

function push(layer: Layer): void {
  if (layers.length === 0) {
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("focusin", onFocusIn);
  }
  layers.push(layer);
}

function remove(layer: Layer): void {
  const at = layers.indexOf(layer);
  if (at >= 0) layers.splice(at, 1);
  if (layers.length === 0) {
    document.removeEventListener("keydown", onKeyDown);
    document.removeEventListener("focusin", onFocusIn);
  }
}

interface LayerOptions {
  /** Whether the overlay is shown; the layer exists only while this is true. */
  open: boolean;
  kind: LayerKind;
  /** The overlay's outermost element (its panel, not the backdrop). */
  element: RefObject<HTMLElement | null>;
  /** Called on Escape while this overlay is the topmost. */
  onClose(): void;
  /** Focused on opening; else the first focusable element inside (menus and dialogs alike). */
  initialFocus?: RefObject<HTMLElement | null>;
  /** Where focus goes on closing when the element that had it at opening is gone. */
  returnFocus?: RefObject<HTMLElement | null>;
  /** Leaves focus where it is when a text field outside has it at opening: for an overlay that can
   *  open on its own while the analyst types, so no keystroke lands in it unasked. Tab still moves
   *  into it and Escape still closes it. */
  spareTextField?: boolean;
}

const NOT_TEXT = new Set(["button", "checkbox", "radio", "submit", "reset", "file", "image", "range", "color"]);

function isTextField(el: Element | null): boolean {
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return !NOT_TEXT.has(el.type);
  return el instanceof HTMLElement && el.isContentEditable === true;
}

/** Puts an overlay on the shared stack while `open`: Escape, focus inside and focus return. */
export function useOverlayLayer({ open, kind, element, onClose, initialFocus, returnFocus, spareTextField }: LayerOptions): void {
  const close = useRef(onClose);
  close.current = onClose;
  // What had focus before opening, read while rendering the opening: by the time effects run, a
  // field inside the overlay may already have taken focus through autoFocus.
  const opener = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current) opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  wasOpen.current = open;

  useEffect(() => {
    if (!open) return;
    const from = opener.current;
    const layer: Layer = { kind, element: () => element.current, onClose: () => close.current() };
    push(layer);
    const root = element.current;
    const typing = spareTextField === true && isTextField(document.activeElement);
    if (root && !typing && !root.contains(document.activeElement)) {
      const target = initialFocus?.current ?? focusableIn(root)[0] ?? root;
      target.focus({ preventScroll: true });
    }
    return () => {
      remove(layer);
      // Only when focus was inside (or lost with the overlay): a click elsewhere keeps its focus.
      const now = document.activeElement;
      const lost = now === null || now === document.body || !now.isConnected || (element.current?.contains(now) ?? false);
      if (!lost) return;
      const back = from && from !== document.body && from.isConnected ? from : returnFocus?.current;
      if (back?.isConnected) back.focus({ preventScroll: true });
      // The opener may be gone or disabled (a button of the dialog beneath, while the agent works):
      // a dialog still on top takes focus rather than leaving it nowhere.
      const under = top();
      const stranded = document.activeElement === null || document.activeElement === document.body;
      const root = traps(under) ? under!.element() : null;
      if (stranded && root) (focusableIn(root)[0] ?? root).focus({ preventScroll: true });
    };
    // The layer lives from opening to closing; the refs are read when needed, the handler through `close`.
  }, [open, kind]);
}

interface ModalProps {
  /** The dialog's accessible name (usually its heading's text). */
  label: string;
  /** Escape, a press on the backdrop (unless `closeOnBackdrop` is false), and nothing else. */
  onClose(): void;
  children: ReactNode;
  /** Classes of the panel; defaults to the case dialogs' look. */
  className?: string;
  /** Classes of the full-window backdrop; it must stack at --z-dialog (or --z-dialog-over). */
  backdropClassName?: string;
  closeOnBackdrop?: boolean;
  /** "alertdialog" for a confirmation. */
  role?: "dialog" | "alertdialog";
  initialFocus?: RefObject<HTMLElement | null>;
  returnFocus?: RefObject<HTMLElement | null>;
  testId?: string;
}

/**
 * A modal dialog drawn at the end of the body in the current theme. While it is mounted, focus
 * stays inside it, Escape closes it, the palette shortcut is ignored, and on closing focus returns
 * to what had it when the dialog opened (or to `returnFocus` when that is gone). Mount it to open,
 * unmount it to close.
 */
export function Modal({
  label,
  onClose,
  children,
  className = "session-modal surface-card",
  backdropClassName = "session-modal-backdrop",
  closeOnBackdrop = true,
  role = "dialog",
  initialFocus,
  returnFocus,
  testId,
}: ModalProps) {
  const theme = useDisplay((s) => s.theme);
  const panel = useRef<HTMLDivElement>(null);
  useOverlayLayer({ open: true, kind: "dialog", element: panel, onClose, initialFocus, returnFocus });
  return (
    <ThemePortal theme={theme}>
      <div
        className={backdropClassName}
        data-testid={testId ?? "session-modal-backdrop"}
        onMouseDown={(event) => {
          if (closeOnBackdrop && event.target === event.currentTarget) onClose();
        }}
      >
        <div ref={panel} role={role} aria-modal="true" aria-label={label} tabIndex={-1} className={className}>
          {children}
        </div>
      </div>
    </ThemePortal>
  );
}
