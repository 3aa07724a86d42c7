#!/usr/bin/env python3
"""Lumivane's Telegram bridge: one Telegram request per run, or a live monitor.

    bridge.py status
    bridge.py send-code                          (TELEGRAM_PHONE)
    bridge.py sign-in --phone-code-hash HASH     (TELEGRAM_PHONE, TELEGRAM_LOGIN_CODE)
    bridge.py list-dialogs --limit N
    bridge.py join --target @name|https://t.me/+invite
    bridge.py history --chat-id ID --limit N
    bridge.py monitor --chat-ids ID,ID,...

The API id and hash come in TELEGRAM_API_ID and TELEGRAM_API_HASH, and the phone number and login
code in TELEGRAM_PHONE and TELEGRAM_LOGIN_CODE: a command line is readable by every user of the
machine, a process's environment only by its owner. Every verb but "monitor"
ends with one reply line, {"ok": true, "data": ...} or {"ok": false, "error": "..."}; "monitor"
prints one {"event": "message", ...} line per new message until it is killed, and when it ends on
a failure, one last {"event": "error", "error": "..."} line that says why. A refusal of the
bridge's own also carries "code", a stable name of what was refused ("phone-invalid"). Output is
ASCII-only JSON, flushed line by line. Message times are UTC with milliseconds
("2026-03-01T12:30:05.000Z"). Chat ids are printed as strings, negative ones included,
and taken back in the same form. Nothing is ever asked on the terminal.

The signed-in account is kept as a Telethon string session in ~/.lumivane/telegram/session,
readable by its owner only. Each run loads it into memory, so a one-shot run and the monitor
never contend for a session database.
"""

import argparse
import asyncio
import collections
import datetime
import json
import os
import re
import select
import sys
import tempfile

TWO_STEP_TEXT = (
    "This Telegram account uses two-step verification, which Lumivane cannot complete: "
    "sign in with an account without a cloud password"
)
NOT_SIGNED_IN_TEXT = "Telegram is not signed in"
NO_PHONE_TEXT = "Enter the phone number of the Telegram account"
BAD_PHONE_TEXT = "A Telegram phone number is digits in international format, e.g. +15551234567"
NO_CODE_TEXT = "Enter the login code that Telegram sent"
NO_CODE_HASH_TEXT = "Ask Telegram for a login code first (Send code)"
CONNECTION_FAILED = "connection-failed"


class BridgeError(Exception):
    """A failure whose text is the reply's error. A refusal the desk knows also carries a code,
    answered beside the text ("code"), so the desk can say it in the analyst's language; a code
    stays when its English text changes."""

    def __init__(self, text, code=None):
        super().__init__(text)
        self.code = code


class UsageError(BridgeError):
    pass


def with_code(reply, code):
    if code is not None:
        reply["code"] = code
    return reply


def write_line(out, value):
    out.write(json.dumps(value, ensure_ascii=True, separators=(",", ":")) + "\n")
    out.flush()


# --- the signed-in session -------------------------------------------------------------------


class SessionStore:
    """The Telethon string session, owner-only under ~/.lumivane/telegram/."""

    def __init__(self, home):
        self.dir = os.path.join(home, ".lumivane", "telegram")
        self.path = os.path.join(self.dir, "session")

    def load(self):
        try:
            with open(self.path, encoding="ascii") as f:
                return f.read().strip()
        except FileNotFoundError:
            return ""

    def save(self, text):
        os.makedirs(self.dir, mode=0o700, exist_ok=True)
        os.chmod(self.dir, 0o700)
        fd, tmp = tempfile.mkstemp(dir=self.dir, prefix=".session-")  # created 0600
        try:
            with os.fdopen(fd, "w", encoding="ascii") as f:
                f.write(text)
                f.flush()
                os.fsync(f.fileno())
            os.replace(tmp, self.path)
        except BaseException:
            try:
                os.unlink(tmp)
            except FileNotFoundError:
                pass
            raise


# --- reading the command line and the environment ---------------------------------------------


# Each verb's flags, each followed by its value as the next argument. Values are taken as they
# stand, so ids such as "-1001234567890,-55" are never mistaken for flags.
VERB_FLAGS = {
    "status": {},
    "send-code": {},
    "sign-in": {"--phone-code-hash": None},
    "list-dialogs": {"--limit": "50"},
    "join": {"--target": None},
    "history": {"--chat-id": None, "--limit": "40"},
    "monitor": {"--chat-ids": None},
}

# Each verb's secrets, read from the environment (name of the value: its variable). A blank one
# is refused before Telegram is asked: the library takes an empty code for a request of a new one,
# which would send a code and lose its hash, and an empty phone number for one it has kept.
VERB_SECRETS = {
    "send-code": {"phone": "TELEGRAM_PHONE"},
    "sign-in": {"phone": "TELEGRAM_PHONE", "code": "TELEGRAM_LOGIN_CODE"},
}


def parse_args(argv, env=None):
    env = {} if env is None else env
    if not argv or argv[0] not in VERB_FLAGS:
        given = "no verb" if not argv else "unknown verb %r" % argv[0]
        raise UsageError("%s; expected one of: %s" % (given, ", ".join(VERB_FLAGS)))
    verb, rest = argv[0], argv[1:]
    flags = VERB_FLAGS[verb]
    values = {}
    for i in range(0, len(rest), 2):
        flag = rest[i]
        if flag not in flags:
            raise UsageError("unknown flag %r for %s" % (flag, verb))
        if i + 1 == len(rest):
            raise UsageError("flag %s needs a value" % flag)
        values[flag] = rest[i + 1]
    args = argparse.Namespace(verb=verb)
    for flag, default in flags.items():
        value = values.get(flag, default)
        if value is None:
            raise UsageError("flag %s is required for %s" % (flag, verb))
        if flag in CONVERTERS:
            value = CONVERTERS[flag](value)
        setattr(args, flag[2:].replace("-", "_"), value)
    for name, variable in VERB_SECRETS.get(verb, {}).items():
        value = env.get(variable)
        if value is None:
            raise UsageError("%s is required for %s" % (variable, verb))
        setattr(args, name, value)
    check_sign_in_values(args)
    return args


# What the library reads as a phone number: digits, with "+", brackets, spaces and dashes dropped.
PHONE_SEPARATORS_RE = re.compile(r"[+()\s-]")


def check_sign_in_values(args):
    if hasattr(args, "phone"):
        if not args.phone.strip():
            raise UsageError(NO_PHONE_TEXT, "phone-missing")
        if not PHONE_SEPARATORS_RE.sub("", args.phone).isdigit():
            raise UsageError(BAD_PHONE_TEXT, "phone-invalid")
    if hasattr(args, "code") and not args.code.strip():
        raise UsageError(NO_CODE_TEXT, "code-missing")
    if hasattr(args, "phone_code_hash") and not args.phone_code_hash.strip():
        raise UsageError(NO_CODE_HASH_TEXT, "code-not-requested")


def limit_value(text):
    if not text.isdigit():
        raise UsageError("limit must be a whole number, not %r" % text)
    return int(text)


def chat_id_value(text):
    try:
        return int(text.strip())
    except ValueError:
        raise UsageError("not a chat id: %r" % text)


def chat_ids_value(text):
    return [chat_id_value(piece) for piece in text.split(",") if piece.strip()]


CONVERTERS = {"--limit": limit_value, "--chat-id": chat_id_value, "--chat-ids": chat_ids_value}


def credentials(env):
    api_id = env.get("TELEGRAM_API_ID", "").strip()
    api_hash = env.get("TELEGRAM_API_HASH", "").strip()
    if not api_id or not api_hash:
        raise BridgeError("Telegram API id and API hash are required (set them in the integration settings)",
                          "credentials-missing")
    if not api_id.isdigit():
        raise BridgeError("Telegram API id must be a number", "api-id-invalid")
    return int(api_id), api_hash


def make_client(session_text, api_id, api_hash):
    try:
        from telethon import TelegramClient
        from telethon.sessions import StringSession
    except ImportError:
        raise BridgeError("Telethon is not installed for the Telegram bridge (run make build)", "telethon-missing")
    return TelegramClient(StringSession(session_text), api_id, api_hash)


# --- records as the program reads them --------------------------------------------------------


def display_name(entity):
    if entity is None:
        return None
    title = getattr(entity, "title", None)
    if title:
        return title
    names = [getattr(entity, "first_name", None), getattr(entity, "last_name", None)]
    return " ".join(n for n in names if n) or None


def iso_time(moment):
    if moment is None:
        return None
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=datetime.timezone.utc)
    # The program's one time form: UTC, milliseconds, "Z".
    return moment.astimezone(datetime.timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


def user_record(user):
    return {
        "id": str(user.id),
        "username": user.username,
        "firstName": user.first_name,
        "phone": user.phone,
    }


def chat_record(chat_id, chat):
    return {"id": str(chat_id), "title": display_name(chat) or "", "username": getattr(chat, "username", None)}


def dialog_kind(dialog):
    if dialog.is_user:
        return "bot" if getattr(dialog.entity, "bot", False) else "user"
    if dialog.is_group:
        return "group"
    if dialog.is_channel:
        return "channel"
    return "chat"


def message_record(message, chat_id, chat, sender):
    # Message ids count per chat, so the chat's id makes them unique across chats.
    return {
        "id": "%d:%d" % (chat_id, message.id),
        "chatId": str(chat_id),
        # A chat that could not be looked up has no title here; the desk names it.
        "chatTitle": None if chat is None else display_name(chat) or "",
        "senderId": None if message.sender_id is None else str(message.sender_id),
        "senderName": display_name(sender),
        "text": message.message or "",
        "observedAt": iso_time(message.date),
    }


# --- the verbs ----------------------------------------------------------------------------------


async def require_signed_in(client):
    if not await client.is_user_authorized():
        raise BridgeError(NOT_SIGNED_IN_TEXT, "not-signed-in")


async def resolve_chat(client, chat_id):
    try:
        return await client.get_entity(chat_id)
    except ValueError:
        pass
    # A fresh in-memory session knows no access hashes yet; the dialog list brings them.
    async for dialog in client.iter_dialogs():
        if dialog.id == chat_id:
            return dialog.entity
    raise BridgeError("Chat %d is not among this account's chats" % chat_id, "chat-not-found")


async def verb_status(client, args, store, out):
    if not await client.is_user_authorized():
        return {"authorized": False, "me": None}
    me = await client.get_me()
    return {"authorized": me is not None, "me": user_record(me) if me is not None else None}


async def verb_send_code(client, args, store, out):
    sent = await client.send_code_request(args.phone)
    # The code hash is bound to this session's key (and data centre), which sign-in must reuse.
    store.save(client.session.save())
    return {"phoneCodeHash": sent.phone_code_hash}


async def verb_sign_in(client, args, store, out):
    from telethon.errors import SessionPasswordNeededError

    try:
        user = await client.sign_in(phone=args.phone, code=args.code, phone_code_hash=args.phone_code_hash)
    except SessionPasswordNeededError:
        raise BridgeError(TWO_STEP_TEXT, "two-step")
    if not hasattr(user, "first_name"):
        raise BridgeError("Telegram did not accept the code", "code-not-accepted")
    store.save(client.session.save())
    return {"authorized": True, "me": user_record(user)}


async def verb_list_dialogs(client, args, store, out):
    await require_signed_in(client)
    dialogs = []
    async for dialog in client.iter_dialogs(limit=args.limit):
        record = chat_record(dialog.id, dialog.entity)
        record["kind"] = dialog_kind(dialog)
        dialogs.append(record)
    return {"dialogs": dialogs}


# Links on Telegram's own domains, and the app's invite form. The library's reader takes
# "t.me/@name" for an invite and keeps a trailing "/" or "?..." in an invite's hash, so links are
# read here.
TELEGRAM_LINK_RE = re.compile(r"^(?:https?://)?(?:www\.)?(?:t\.me|telegram\.me|telegram\.dog)/([^?#]*)", re.IGNORECASE)
APP_INVITE_RE = re.compile(r"^tg://join\?invite=([^&#]*)", re.IGNORECASE)
INVITE_HASH_RE = re.compile(r"^[A-Za-z0-9_-]+$")


def read_join_target(target):
    """(public name, False) or (invite hash, True) for what the analyst typed; (None, False) for neither."""
    from telethon import utils

    text = target.strip()
    link = TELEGRAM_LINK_RE.match(text)
    app_invite = APP_INVITE_RE.match(text)
    if link:
        path = link.group(1).strip("/")
        head, _, rest = path.partition("/")
        if head.lower() == "joinchat":
            return invite_hash(rest)
        if head.startswith("+"):
            return invite_hash(path[1:])
        name = path
    elif app_invite:
        return invite_hash(app_invite.group(1).strip("/"))
    else:
        name = text
    # The library checks the name's form and gives it in lower case.
    name, _ = utils.parse_username("@" + name.removeprefix("@"))
    return name, False


def invite_hash(text):
    return (text, True) if INVITE_HASH_RE.match(text) else (None, False)


async def verb_join(client, args, store, out):
    from telethon import functions, types, utils
    from telethon.errors import InviteRequestSentError, UserAlreadyParticipantError

    await require_signed_in(client)
    name, is_invite = read_join_target(args.target)
    if not name:
        raise BridgeError("Not a public username or invite link: %s" % args.target, "join-target-invalid")
    try:
        if is_invite:
            try:
                updates = await client(functions.messages.ImportChatInviteRequest(name))
                chat = updates.chats[0]
            except UserAlreadyParticipantError:
                invite = await client(functions.messages.CheckChatInviteRequest(name))
                chat = invite.chat
        else:
            chat = await client.get_entity(name)
            if not isinstance(chat, types.Channel):
                raise BridgeError("@%s is not a public group or channel" % name, "join-target-not-public")
            await client(functions.channels.JoinChannelRequest(chat))
    except InviteRequestSentError:
        # The chat's admins approve joins: the request stands, and no chat is joined yet.
        return {"joinRequestSent": True}
    return chat_record(utils.get_peer_id(chat), chat)


async def verb_history(client, args, store, out):
    await require_signed_in(client)
    chat = await resolve_chat(client, args.chat_id)
    messages = []
    async for message in client.iter_messages(chat, limit=args.limit):
        messages.append(message_record(message, args.chat_id, chat, message.sender))
    messages.reverse()  # oldest first, as a stream reads
    return {"messages": messages}


# How long a live message waits for its chat's or sender's details before it is written without
# them, and how long lookups then rest: under a flood wait or a broken connection each one would
# stall as long again (the library itself sleeps through flood waits of up to a minute).
LOOKUP_SECONDS = 5.0
LOOKUP_REST_SECONDS = 60.0


class Lookups:
    """Fetches a chat's or sender's details that the update did not bring, never at a message's cost."""

    def __init__(self):
        self.resting_until = 0.0

    async def details(self, known, fetch):
        # What the update brought is enough to name it: asking again is what draws flood waits.
        if display_name(known):
            return known
        from telethon.errors import FloodWaitError

        loop = asyncio.get_running_loop()
        if loop.time() < self.resting_until:
            return known
        try:
            return await asyncio.wait_for(fetch(), LOOKUP_SECONDS)
        except FloodWaitError as e:
            self.resting_until = loop.time() + max(LOOKUP_REST_SECONDS, e.seconds)
        except (asyncio.TimeoutError, OSError):
            self.resting_until = loop.time() + LOOKUP_REST_SECONDS
        except Exception:
            pass  # this one chat or sender cannot be read (private, deleted): the next may be
        return known


class InOrder:
    """Writes live messages in the order they came, whatever their lookups take.

    Each message takes its place when it arrives, holding what its update brought; its line is
    written once it and every message before it are ready, so a lookup that waits delays the
    messages after it by at most its bound and never lets them pass it. A message whose lookups are
    cut short (the library cancels its handlers when it disconnects) is written with what its
    update brought, and lets the ones behind it go."""

    def __init__(self, out):
        self.out = out
        self.places = collections.deque()

    def arrive(self, event):
        place = {"record": live_record(event, event.chat, event.sender), "ready": False}
        self.places.append(place)
        return place

    def ready(self, place, record=None):
        if record is not None:
            place["record"] = record
        place["ready"] = True
        while self.places and self.places[0]["ready"]:
            write_line(self.out, self.places.popleft()["record"])


def live_record(event, chat, sender):
    record = message_record(event.message, event.chat_id, chat, sender)
    record["event"] = "message"
    return record


async def verb_monitor(client, args, store, out):
    from telethon import events

    await require_signed_in(client)
    # The library asks for the account before it hands over an update until it knows it: known
    # now, every update reaches the handler in the order it came.
    await client.get_me(input_peer=True)
    watched = set(args.chat_ids)
    lookups = Lookups()
    in_order = InOrder(out)

    async def on_message(event):
        if event.chat_id not in watched:
            return
        # Each message is handled in a task of its own: its place is taken before anything waits.
        place = in_order.arrive(event)
        record = None
        try:
            chat = await lookups.details(event.chat, event.get_chat)
            sender = await lookups.details(event.sender, event.get_sender)
            record = live_record(event, chat, sender)
        finally:
            in_order.ready(place, record)

    if watched:
        client.add_event_handler(on_message, events.NewMessage())
    watcher = asyncio.ensure_future(disconnect_when_output_closed(client, out))
    try:
        await client.run_until_disconnected()
    finally:
        watcher.cancel()


# How often the monitor looks whether anyone still reads its output.
OUTPUT_CHECK_SECONDS = 2.0


def output_closed(out):
    """True when `out` is a pipe whose reading end is gone."""
    try:
        fd = out.fileno()
    except (AttributeError, OSError, ValueError):
        return False
    poller = select.poll()
    poller.register(fd, 0)  # errors and hang-ups are reported without asking
    return any(mask & (select.POLLERR | select.POLLHUP) for _, mask in poller.poll(0))


async def disconnect_when_output_closed(client, out):
    # The program that reads the monitor is gone (it ended without killing it): a monitor left
    # running would hold the Telegram session open for nobody, and beside the next one.
    while not output_closed(out):
        await asyncio.sleep(OUTPUT_CHECK_SECONDS)
    await client.disconnect()


VERBS = {
    "status": verb_status,
    "send-code": verb_send_code,
    "sign-in": verb_sign_in,
    "list-dialogs": verb_list_dialogs,
    "join": verb_join,
    "history": verb_history,
    "monitor": verb_monitor,
}


async def run_verb(args, env, out, client_factory):
    api_id, api_hash = credentials(env)
    store = SessionStore(env.get("HOME") or os.path.expanduser("~"))
    client = client_factory(store.load(), api_id, api_hash)
    await client.connect()
    try:
        return await VERBS[args.verb](client, args, store, out)
    finally:
        await client.disconnect()


def main(argv=None, env=None, out=None, err=None, client_factory=make_client):
    """Runs one verb; answers the exit status."""
    argv = sys.argv[1:] if argv is None else argv
    env = os.environ if env is None else env
    out = sys.stdout if out is None else out
    err = sys.stderr if err is None else err
    monitor = bool(argv) and argv[0] == "monitor"
    try:
        args = parse_args(argv, env)
        data = asyncio.run(run_verb(args, env, out, client_factory))
    except KeyboardInterrupt:
        return 130
    except Exception as e:  # every failure becomes the reply's error text
        text = str(e) if isinstance(e, BridgeError) else "%s: %s" % (type(e).__name__, e)
        code = e.code if isinstance(e, BridgeError) else None
        if isinstance(e, ConnectionError):
            # Telegram out of reach (the library gave up, or the network refused): named, so the
            # desk can say so in the analyst's language; the library's text stays as the detail.
            code = CONNECTION_FAILED
        if monitor:
            err.write(text + "\n")
            err.flush()
            # The program that reads the monitor shows why it stopped; it may be gone already.
            try:
                write_line(out, with_code({"event": "error", "error": text}, code))
            except (OSError, ValueError):
                pass
        else:
            write_line(out, with_code({"ok": False, "error": text}, code))
        return 1
    if not monitor:
        write_line(out, {"ok": True, "data": data})
    return 0


if __name__ == "__main__":
    sys.exit(main())
