import { useEffect } from "react";

/** Every class a theme can put on an element; cleared before the current theme's are added. */
const THEME_CLASS_NAMES = ["theme-drovant", "theme-mykonos", "theme-monaco", "theme-angola", "theme-dark"] as const;

/** The root classes of a theme id; an unknown id gets the default theme's. */
export function themeClasses(theme: string): string[] {
  switch (theme) {
    case "mykonos":
      return ["theme-mykonos"];
    case "monaco":
      return ["theme-monaco", "theme-dark"];
    case "angola":
      return ["theme-angola", "theme-dark"];
    default:
      return ["theme-drovant"];
  }
}

/** The classes a themed container carries: those of the four known ids, none for any other. */
export function containerThemeClass(theme: string): string {
  return theme === "drovant" || theme === "mykonos" || theme === "monaco" || theme === "angola"
    ? themeClasses(theme).join(" ")
    : "";
}

/** Keeps the document root's theme classes in step with the theme. */
export function useDocumentTheme(theme: string): void {
  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove(...THEME_CLASS_NAMES);
    root.classList.add(...themeClasses(theme));
  }, [theme]);
  useEffect(() => () => document.documentElement.classList.remove(...THEME_CLASS_NAMES), []);
}
