// The animated frame of the desk's large dialogs (the settings, the brief preview, the command
// palette): a fading backdrop and a panel that grows in, on the overlay stack while open, so
// focus stays inside, Escape closes it and focus returns on closing.
import { AnimatePresence, motion, type Easing } from "motion/react";
import { useRef, type ReactNode, type RefObject } from "react";
import { useOverlayLayer } from "./Modal";
import { ThemePortal } from "./ThemePortal";

interface DialogFrameProps {
  open: boolean;
  onClose(): void;
  /** Draws the frame at the end of the body in this theme; without it, where it is mounted. */
  portalTheme?: string;
  kind?: "dialog" | "palette";
  initialFocus?: RefObject<HTMLElement | null>;
  backdropClassName: string;
  backdropTestId: string;
  /** "press": a press on the backdrop itself closes; "click": a click on it does. */
  closeOn?: "press" | "click";
  panelClassName: string;
  /** A positioning element around the panel. */
  frameClassName?: string;
  labelledBy?: string;
  label?: string;
  /** Where the panel comes from as it opens and goes back to as it closes. */
  from: { scale: number; y: number };
  duration: number;
  ease?: Easing | Easing[];
  children: ReactNode;
}

export function DialogFrame({
  open,
  onClose,
  portalTheme,
  kind = "dialog",
  initialFocus,
  backdropClassName,
  backdropTestId,
  closeOn = "press",
  panelClassName,
  frameClassName,
  labelledBy,
  label,
  from,
  duration,
  ease,
  children,
}: DialogFrameProps) {
  const panel = useRef<HTMLDivElement>(null);
  useOverlayLayer({ open, kind, element: panel, onClose, initialFocus });
  const hidden = { opacity: 0, ...from };
  const panelView = (
    <motion.div
      key="panel"
      ref={panel}
      role="dialog"
      aria-modal="true"
      aria-labelledby={labelledBy}
      aria-label={label}
      tabIndex={kind === "dialog" ? -1 : undefined}
      className={panelClassName}
      initial={hidden}
      animate={{ opacity: 1, scale: 1, y: 0 }}
      exit={hidden}
      transition={ease === undefined ? { duration } : { duration, ease }}
    >
      {children}
    </motion.div>
  );
  const frame = (
    <AnimatePresence>
      {open && (
        <motion.div
          key="backdrop"
          className={backdropClassName}
          data-testid={backdropTestId}
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration }}
          onMouseDown={closeOn === "press" ? (e) => e.target === e.currentTarget && onClose() : undefined}
          onClick={closeOn === "click" ? onClose : undefined}
        />
      )}
      {open &&
        (frameClassName ? (
          <div key="frame" className={frameClassName}>
            {panelView}
          </div>
        ) : (
          panelView
        ))}
    </AnimatePresence>
  );
  return portalTheme === undefined ? frame : <ThemePortal theme={portalTheme}>{frame}</ThemePortal>;
}
