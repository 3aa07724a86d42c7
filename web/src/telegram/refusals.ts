// The Telegram bridge's own refusals in the analyst's language. The native side leads a refusal the
// bridge names with "[telegram:<code>] " before the bridge's English text. A known code shows the
// dictionary's text; an unknown one shows the English text; any other failure stays as it is.
import { translate, type TextKey } from "../i18n";

/** What a refusal's text names, given by the page from its own request. */
export interface RefusalParams {
  target?: string;
  chatId?: string;
}

// `detail`: the dictionary's text carries the bridge's own as {detail} (what the library said),
// which helps where the cause lies outside the desk.
const REFUSALS: Readonly<Record<string, { key: TextKey; needs?: keyof RefusalParams; detail?: true }>> = {
  "phone-missing": { key: "telegram.refusals.phoneMissing" },
  "phone-invalid": { key: "telegram.refusals.phoneInvalid" },
  "code-missing": { key: "telegram.refusals.codeMissing" },
  "code-not-requested": { key: "telegram.refusals.codeNotRequested" },
  "code-not-accepted": { key: "telegram.refusals.codeNotAccepted" },
  "two-step": { key: "telegram.refusals.twoStep" },
  "credentials-missing": { key: "telegram.refusals.credentialsMissing" },
  "api-id-invalid": { key: "telegram.refusals.apiIdInvalid" },
  "telethon-missing": { key: "telegram.refusals.telethonMissing" },
  "not-signed-in": { key: "telegram.refusals.notSignedIn" },
  "connection-failed": { key: "telegram.refusals.connectionFailed", detail: true },
  "chat-not-found": { key: "telegram.refusals.chatNotFound", needs: "chatId" },
  "join-target-invalid": { key: "telegram.refusals.joinTargetInvalid", needs: "target" },
  "join-target-not-public": { key: "telegram.refusals.joinTargetNotPublic", needs: "target" },
};

const NAMED = /^\[telegram:([a-z0-9-]{1,40})\] /;

/** A failure read: the dictionary's key of a refusal the bridge named and the page knows (else
 *  null) with the values its text takes, and the failure's own text without the name (a name the
 *  page does not know never reaches the screen). */
export function readFailure(
  failure: string,
  params: RefusalParams = {},
): { key: TextKey | null; text: string; params: Record<string, string> } {
  const named = NAMED.exec(failure);
  if (!named) return { key: null, text: failure, params: {} };
  const text = failure.slice(named[0].length);
  const refusal = Object.prototype.hasOwnProperty.call(REFUSALS, named[1]) ? REFUSALS[named[1]] : undefined;
  // A text that names what the page did not give is left in English rather than shown with a hole.
  if (!refusal || (refusal.needs && params[refusal.needs] === undefined)) return { key: null, text, params: {} };
  const values: Record<string, string> = {};
  for (const [name, value] of Object.entries(params)) if (value !== undefined) values[name] = value;
  if (refusal.detail) values.detail = text;
  return { key: refusal.key, text, params: values };
}

/** A failure's text in `language`: a known refusal from the dictionary, anything else as it came. */
export function bridgeFailureText(failure: string, language: string, params: RefusalParams = {}): string {
  const read = readFailure(failure, params);
  return read.key ? translate(language, read.key, read.params) : read.text;
}
