import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { dictionaries, type Language } from "../i18n";
import { useAppStore } from "../store";
import { authStore } from "../auth/store";
import { storeCause, type StoreCause } from "../session/storeCause";
import { SignOutRefused } from "./SignOutRefused";
import { UnsavedNotice } from "./UnsavedNotice";
import { WorkspaceUnreadNotice } from "./WorkspaceUnreadNotice";
import { installDomShims } from "../test/views";

installDomShims();

const initialApp = useAppStore.getState();
const initialAuth = authStore.getState();

afterEach(() => {
  cleanup();
  useAppStore.setState(initialApp, true);
  authStore.setState(initialAuth, true);
});

/** The three places that show the store's reason, each with `reason`, in `language`. */
function showEverywhere(reason: string, language: Language) {
  act(() => {
    useAppStore.getState().setLanguage(language);
    useAppStore.setState({ unsavedReason: reason, workspaceUnread: reason });
    authStore.setState({ signOutRefused: reason });
  });
  render(
    <>
      <UnsavedNotice />
      <WorkspaceUnreadNotice alone={false} />
      <SignOutRefused />
    </>,
  );
  const [unsaved, unread] = screen.getAllByRole("alert");
  return { unsaved, unread, signOut: screen.getByRole("alertdialog") };
}

// What SQLite (or the system, for the files the store makes) says, and the cause the desk names.
const KNOWN: ReadonlyArray<readonly [string, StoreCause]> = [
  ["database is locked", "busy"],
  ["database table is locked", "locked"],
  ["database table is locked: investigation_sessions", "locked"],
  ["database schema is locked: main", "locked"],
  ["database or disk is full", "full"],
  ["No space left on device (os error 28)", "full"],
  ["attempt to write a readonly database", "readOnly"],
  ["Read-only file system (os error 30)", "readOnly"],
  ["database disk image is malformed", "damaged"],
  ["malformed database schema (investigation_sessions) - near \"x\": syntax error", "damaged"],
  ["file is not a database", "damaged"],
];

describe("the store's reason in the analyst's language", () => {
  it.each(KNOWN)("%s: the cause from the dictionary, the store's text as the detail", (reason, cause) => {
    expect(storeCause(reason)).toBe(cause);
    for (const language of ["pt", "en"] as const) {
      const t = dictionaries[language].sessions;
      const places = showEverywhere(reason, language);
      for (const place of Object.values(places)) {
        expect(place).toHaveTextContent(`${t.storeCauses[cause]} (${t.storeReasonDetail} ${reason})`);
      }
      expect(places.unread).toHaveTextContent(`${t.unreadReason} ${t.storeCauses[cause]}`);
      expect(places.unsaved).toHaveTextContent(`${t.notSavedReason} ${t.storeCauses[cause]}`);
      cleanup();
    }
  });

  it.each([
    ["an unknown failure", "Invalid workspace payload"],
    ["a known text inside another", "could not check: database is locked, retrying"],
    ["another system error", "Permission denied (os error 13)"],
    ["markup", "<b>database</b> or disk is full"],
  ])("%s is shown as it came, with no detail", (_, reason) => {
    expect(storeCause(reason)).toBeNull();
    const t = dictionaries.pt.sessions;
    const places = showEverywhere(reason, "pt");
    for (const place of Object.values(places)) {
      expect(place).toHaveTextContent(reason);
      expect(place).not.toHaveTextContent(t.storeReasonDetail);
      expect(place.querySelector("b")).toBeNull();
    }
    expect(places.unread).toHaveTextContent(`${t.unreadReason} ${reason}`);
  });
});
