import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetPersistence } from "../session";
import { initialState, useAppStore } from "../store";
import { installVaultBridge } from "../test/views";
import { CanvasEmptyState } from "./overlays";

const pristine = useAppStore.getState();

beforeEach(() => {
  localStorage.clear();
  resetPersistence();
  useAppStore.setState({ ...pristine, ...initialState() }, true);
  installVaultBridge();
});
afterEach(() => {
  cleanup();
  useAppStore.getState().setLanguage("en");
});

describe("the empty canvas's button", () => {
  // It runs a scan, so it must not read as opening another tab.
  it.each([
    ["en", /^Run scan$/],
    ["pt", /^Executar scan$/],
  ] as const)("says it runs a scan in %s, and runs one", (language, name) => {
    const run = vi.fn(async () => ({ success: true, message: "" }));
    useAppStore.setState({ handleToolAction: run });
    useAppStore.getState().setLanguage(language);
    render(<CanvasEmptyState />);
    fireEvent.click(screen.getByRole("button", { name }));
    expect(run.mock.calls).toEqual([["scan"]]);
  });
});
