import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { themeClasses } from "./theme";

/** Draws menus and dialogs at the end of the body, themed like the shell they came from. */
export function ThemePortal({ theme, children }: { theme: string; children: ReactNode }) {
  return createPortal(
    <div className={["theme-portal-root", ...themeClasses(theme)].join(" ")}>{children}</div>,
    document.body,
  );
}
