// The typed map of every native command and event: name → argument record → answer. Feature
// clients call `call` with a name from this map, so a command the native side lacks does not
// compile, and the records that cross the boundary are written down once.
import { invoke, listen, listenBatch, type BatchHandler, type EventHandler, type UnlistenFn } from "./bridge";

// ---- Records of the secure store -------------------------------------------------------------

/** The local account record the host answers with. */
export interface AuthUser {
  id: string;
  name: string;
  email: string;
  role?: string | null;
  createdAt: string;
}

export interface AuthSession {
  user: AuthUser;
  token: string;
}

// ---- Records of the agent gateway integration ------------------------------------------------

export interface IntegrationConfigPayload {
  hermesGatewayUrl: string;
  hermesApiKey: string;
  nvidiaApiKey: string;
  nvidiaNimEndpoint: string;
  openaiApiKey: string;
  telegramApiId: string;
  telegramApiHash: string;
}

export interface IntegrationStatusPayload {
  hermesOnline: boolean;
  hermesMessage: string;
  hermesGatewayUrl: string;
  nvidiaKeyConfigured: boolean;
  nemotronViaHermes: boolean;
  skillsScan: boolean;
  skillsCorrelate: boolean;
  skillsBrief: boolean;
  nvidiaOnline: boolean;
  nvidiaMessage: string;
  hermesModel: string;
  hermesBinary: string;
}

export interface HermesHealth {
  online: boolean;
  url: string;
  version: string | null;
  message: string;
}

interface NvidiaHealth {
  online: boolean;
  message: string;
}

export interface AgentScanRequest {
  handle: string;
  context?: string | null;
  language: string;
}

/** What the page tells the agent about the case with each chat message. */
export interface HermesChatContext {
  investigationSessionId: string;
  caseName: string;
  scanTarget: string;
  selectedNodeId: string | null;
  nodeCount: number;
  edgeCount: number;
  watchlist: string[];
  recentStreamCount: number;
}

export interface HermesSessionChatRequest {
  message: string;
  language: string;
  hermesSessionId?: string | null;
  context: HermesChatContext;
}

/** As the native side answers; `canvasActions` is whatever block the reply held, unread. */
export interface HermesSessionChatResponse {
  message: string;
  hermesSessionId: string;
  canvasActions: unknown;
}

// ---- Records of the Telegram bridge ------------------------------------------------------------

interface TelegramCredentials {
  apiId: string;
  apiHash: string;
}

export interface TelegramStatus {
  authorized: boolean;
  username: string | null;
  firstName: string | null;
  phone: string | null;
}

export interface TelegramDialog {
  id: string;
  title: string;
  username: string | null;
  kind: string;
}

/** One message as the bridge prints it; ids are texts by the bridge's convention, but nothing
 *  from the bridge is trusted to keep it. */
interface TelegramMessage {
  id?: unknown;
  chatId?: unknown;
  chatTitle?: unknown;
  senderId?: unknown;
  senderName?: unknown;
  text?: unknown;
  observedAt?: unknown;
  signals?: unknown;
  sessionId?: unknown;
}

/** A joined chat; or, where the chat's admins approve joins, only `joinRequestSent` true. */
export interface TelegramJoinedChat {
  id?: string;
  title?: string;
  username?: string | null;
  joinRequestSent?: boolean;
}

// ---- The map -----------------------------------------------------------------------------------

type Command<Args, Result> = { args: Args; result: Result };
type NoArgs = Record<string, never>;

/** Every command of the native router. Answers the page does not read are `unknown`. */
interface NativeCommands {
  secure_auth_register: Command<{ name: string; email: string; passcode: string; role: string }, AuthSession>;
  secure_auth_login: Command<{ email: string; passcode: string }, AuthSession>;
  secure_auth_logout: Command<NoArgs, null>;
  secure_has_accounts: Command<NoArgs, boolean>;
  secure_is_unlocked: Command<NoArgs, boolean>;
  secure_vault_load: Command<NoArgs, unknown>;
  secure_vault_save: Command<{ payload: string; liveBatch?: number; seq?: number }, null>;
  secure_migrate_legacy: Command<{ sessionsJson: string | null; accountsJson: string | null }, null>;
  write_export_file: Command<{ path: string; contents: number[] }, null>;

  load_integration_config: Command<NoArgs, IntegrationConfigPayload | null>;
  save_integration_config: Command<{ config: IntegrationConfigPayload }, null>;
  setup_integrations_status: Command<NoArgs, string>;
  ensure_hermes_gateway: Command<{ config: IntegrationConfigPayload }, HermesHealth>;
  integration_status: Command<{ config: IntegrationConfigPayload }, IntegrationStatusPayload>;
  hermes_health: Command<NoArgs, HermesHealth>;
  nvidia_health: Command<{ config: IntegrationConfigPayload }, NvidiaHealth>;
  hermes_scan: Command<{ request: AgentScanRequest }, unknown>;
  hermes_correlate: Command<{ selectedNodeId: string; language: string }, unknown>;
  hermes_session_chat: Command<{ request: HermesSessionChatRequest }, HermesSessionChatResponse>;
  apply_canvas_actions: Command<{ actions: unknown }, null>;

  telegram_status: Command<TelegramCredentials, TelegramStatus>;
  telegram_send_code: Command<{ request: TelegramCredentials & { phone: string } }, unknown>;
  telegram_sign_in: Command<
    { request: TelegramCredentials & { phone: string; code: string; phoneCodeHash: string } },
    unknown
  >;
  telegram_list_dialogs: Command<TelegramCredentials & { limit?: number }, unknown>;
  telegram_join_chat: Command<{ request: TelegramCredentials & { target: string } }, unknown>;
  telegram_fetch_history: Command<
    { request: TelegramCredentials & { chatId: string; limit?: number } },
    unknown
  >;
  /** Answers the new monitor's number, as `{ monitor }`. */
  telegram_start_monitor: Command<
    { request: TelegramCredentials & { sessionId: string; chatIds: string[] } },
    unknown
  >;
  /** Stops the monitor of this number only (answers `{ stopped }`, whether it ran); without a
   *  number, whatever runs (answers null). */
  telegram_stop_monitor: Command<{ monitor?: number }, unknown>;
  /** The monitor that runs, as `{ sessionId, monitor }`, or null. */
  telegram_running_monitor: Command<NoArgs, unknown>;
}

export type CommandName = keyof NativeCommands;
type CommandResultOf<C extends CommandName> = NativeCommands[C]["result"];

/** The names, for checks against the native router's table. */
export const commandNames = [
  "secure_auth_register",
  "secure_auth_login",
  "secure_auth_logout",
  "secure_has_accounts",
  "secure_is_unlocked",
  "secure_vault_load",
  "secure_vault_save",
  "secure_migrate_legacy",
  "write_export_file",
  "load_integration_config",
  "save_integration_config",
  "setup_integrations_status",
  "ensure_hermes_gateway",
  "integration_status",
  "hermes_health",
  "nvidia_health",
  "hermes_scan",
  "hermes_correlate",
  "hermes_session_chat",
  "apply_canvas_actions",
  "telegram_status",
  "telegram_send_code",
  "telegram_sign_in",
  "telegram_list_dialogs",
  "telegram_join_chat",
  "telegram_fetch_history",
  "telegram_start_monitor",
  "telegram_stop_monitor",
  "telegram_running_monitor",
] as const satisfies readonly CommandName[];

// Every key of the map is listed above, and nothing else: a missing one fails to compile here.
type Missing = Exclude<CommandName, (typeof commandNames)[number]>;
const everyCommandListed: [Missing] extends [never] ? true : Missing = true;
void everyCommandListed;

/** Calls a native command; rejects with the command's failure text. */
export function call<C extends CommandName>(
  cmd: C,
  ...args: NativeCommands[C]["args"] extends NoArgs ? [] : [NativeCommands[C]["args"]]
): Promise<CommandResultOf<C>> {
  return invoke<CommandResultOf<C>>(cmd, (args[0] ?? {}) as Record<string, unknown>);
}

// ---- Events ------------------------------------------------------------------------------------

interface NativeEvents {
  "telegram-message": TelegramMessage;
  /** A live monitor ended: its case, its number, and its reason when it ended on a failure. */
  "telegram-monitor-stopped": { sessionId?: unknown; monitor?: unknown; error?: unknown };
  /** A download ended: where the shell put it (its final, unique name), or why it did not arrive. */
  "download-finished": { suggestedName?: unknown; name?: unknown; folder?: unknown; error?: unknown };
}

type EventName = keyof NativeEvents;

/** Subscribes to a native event; the payload is as the native side sent it, to be read defensively. */
export function subscribe<E extends EventName>(event: E, handler: EventHandler<NativeEvents[E]>): Promise<UnlistenFn> {
  return listen<NativeEvents[E]>(event, handler);
}

/** Subscribes to a native event a batch at a time, with the events the shell had to drop. */
export function subscribeBatch<E extends EventName>(event: E, handler: BatchHandler<NativeEvents[E]>): Promise<UnlistenFn> {
  return listenBatch<NativeEvents[E]>(event, handler);
}
