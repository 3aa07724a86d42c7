"""The bridge's verbs over a fake Telethon client: no network."""

import asyncio
import builtins
import datetime
import io
import json
import os
import stat
import tempfile
import types as pytypes
import unittest
from unittest import mock

from telethon import errors, functions, types

import bridge

WHEN = datetime.datetime(2026, 3, 1, 12, 30, 5, tzinfo=datetime.timezone.utc)
ME = types.User(id=77, first_name="Ana", last_name="Lind", username="ana", phone="447700900123")
NEWS = types.Channel(id=1234567890, title="Nyheter \u00e5 \U0001F4F0", photo=types.ChatPhotoEmpty(), date=WHEN,
                     username="news", access_hash=9, broadcast=True)
NEWS_ID = -1001234567890
GROUP = types.Chat(id=55, title="Ops", photo=types.ChatPhotoEmpty(), participants_count=3, date=WHEN, version=1)
BOT = types.User(id=99, first_name="Helper", bot=True)


class FakeMessage:
    def __init__(self, id, text, sender=None, date=WHEN):
        self.id, self.message, self.date, self.sender = id, text, date, sender
        self.sender_id = None if sender is None else sender.id


class FakeDialog:
    def __init__(self, entity):
        from telethon import utils

        self.entity, self.id = entity, utils.get_peer_id(entity)
        self.is_user = isinstance(entity, types.User)
        self.is_channel = isinstance(entity, types.Channel)
        self.is_group = isinstance(entity, types.Chat) or (self.is_channel and bool(entity.megagroup))


class FakeEvent:
    """A new message as the library hands it over: `chat` and `sender` are what the update brought
    (None when it brought nothing), the getters ask Telegram for more when that is missing."""

    def __init__(self, chat_id, chat, message, brought=True, chat_lookup=None, sender_lookup=None):
        self.chat_id, self.message, self._chat = chat_id, message, chat
        self.chat = chat if brought else None
        self.sender = message.sender if brought else None
        self.chat_lookup, self.sender_lookup = chat_lookup, sender_lookup
        self.lookups = []

    async def get_chat(self):
        self.lookups.append("chat")
        return await self.chat_lookup() if self.chat_lookup else self._chat

    async def get_sender(self):
        self.lookups.append("sender")
        return await self.sender_lookup() if self.sender_lookup else self.message.sender


class FakeClient:
    """Answers from scripted data and records what the bridge asked."""

    def __init__(self, session_text="", authorized=True, dialogs=(), entities=None, history=(),
                 sign_in_error=None, live_events=(), request_errors=None, run_error=None):
        self.session = pytypes.SimpleNamespace(save=lambda: "session:" + self.session_text + "+1")
        self.session_text = session_text
        self.authorized = authorized
        self.dialogs = [FakeDialog(e) for e in dialogs]
        self.entities = entities or {}
        self.history = list(history)
        self.sign_in_error = sign_in_error
        self.live_events = live_events
        self.request_errors = request_errors or {}  # request type name: the error Telegram answers
        self.run_error = run_error  # how the live connection ends, once every event is handled
        self.unhandled = []
        self.handlers = []
        self.asked = []
        self.connected = False

    async def connect(self):
        self.connected = True

    async def disconnect(self):
        self.connected = False

    async def is_user_authorized(self):
        return self.authorized

    async def get_me(self, input_peer=False):
        self.asked.append(("me", input_peer))
        return ME

    async def send_code_request(self, phone):
        self.asked.append(("send_code", phone))
        return pytypes.SimpleNamespace(phone_code_hash="hash-for-" + phone)

    async def sign_in(self, phone, code, phone_code_hash):
        self.asked.append(("sign_in", phone, code, phone_code_hash))
        if self.sign_in_error:
            raise self.sign_in_error
        return ME

    async def iter_dialogs(self, limit=None):
        self.asked.append(("dialogs", limit))
        for d in self.dialogs[:limit]:
            yield d

    async def get_entity(self, key):
        self.asked.append(("entity", key))
        if key in self.entities:
            return self.entities[key]
        raise ValueError("Could not find the input entity")

    async def iter_messages(self, chat, limit):
        self.asked.append(("messages", chat.id, limit))
        for m in self.history[:limit]:  # newest first, as Telegram answers
            yield m

    async def __call__(self, request):
        self.asked.append((type(request).__name__, request))
        if type(request).__name__ in self.request_errors:
            raise self.request_errors[type(request).__name__]
        if isinstance(request, functions.messages.ImportChatInviteRequest):
            return pytypes.SimpleNamespace(chats=[NEWS])

    def add_event_handler(self, callback, builder):
        self.handlers.append(callback)

    async def run_until_disconnected(self):
        import asyncio

        # As the library does: each update is handled in a task of its own, and what a handler
        # raises is only logged. A handler still waiting after a few seconds is given up.
        async def dispatch(event, handler):
            try:
                await handler(event)
            except Exception as e:
                self.unhandled.append(e)

        tasks = [asyncio.ensure_future(dispatch(e, h)) for e in self.live_events for h in self.handlers]
        if tasks:
            _, waiting = await asyncio.wait(tasks, timeout=3)
            for task in waiting:
                task.cancel()
        if self.run_error:
            raise self.run_error


class CountingOut(io.StringIO):
    def __init__(self):
        super().__init__()
        self.flushes = 0

    def flush(self):
        self.flushes += 1


class BridgeCase(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.env = {"HOME": self.home, "TELEGRAM_API_ID": "12345", "TELEGRAM_API_HASH": "abcdef"}
        self.made = []
        # The bridge must never ask anything on the terminal.
        patcher = mock.patch.object(builtins, "input", side_effect=AssertionError("prompted"))
        patcher.start()
        self.addCleanup(patcher.stop)

    def tearDown(self):
        import shutil

        shutil.rmtree(self.home, ignore_errors=True)

    def secrets(self, phone, code=None):
        """The environment with the sign-in's phone number and, when given, its login code."""
        env = dict(self.env, TELEGRAM_PHONE=phone)
        if code is not None:
            env["TELEGRAM_LOGIN_CODE"] = code
        return env

    def run_bridge(self, argv, client=None, env=None):
        client = client or FakeClient()

        def factory(session_text, api_id, api_hash):
            client.session_text = session_text
            self.made.append((session_text, api_id, api_hash))
            return client

        out, err = CountingOut(), io.StringIO()
        code = bridge.main(argv, self.env if env is None else env, out, err, factory)
        text = out.getvalue()
        text.encode("ascii")  # every line is ASCII-only JSON
        self.client, self.err = client, err.getvalue()
        self.flushes = out.flushes
        return code, [json.loads(line) for line in text.splitlines()]

    def reply(self, argv, client=None, env=None):
        code, lines = self.run_bridge(argv, client, env)
        self.assertEqual(len(lines), 1, lines)
        return lines[-1]


class ReplyTest(BridgeCase):
    def test_refusals_answer_with_an_error_reply_and_touch_no_client(self):
        cases = [
            ("unknown verb", ["publish"], self.env, "unknown verb 'publish'"),
            ("no verb", [], self.env, "no verb"),
            ("no phone", ["send-code"], self.env, "TELEGRAM_PHONE is required for send-code"),
            ("no code", ["sign-in", "--phone-code-hash", "h"], dict(self.env, TELEGRAM_PHONE="+1"),
             "TELEGRAM_LOGIN_CODE is required for sign-in"),
            ("missing flag", ["sign-in"], self.secrets("+1", "1"), "--phone-code-hash is required"),
            # The old command-line form is refused, not taken: a phone there would be readable by all.
            ("phone as a flag", ["send-code", "--phone", "+1"], self.secrets("+1"), "unknown flag '--phone'"),
            ("code as a flag", ["sign-in", "--phone-code-hash", "h", "--code", "1"], self.secrets("+1", "1"),
             "unknown flag '--code'"),
            ("flag of another verb", ["status", "--phone-code-hash", "1"], self.env, "unknown flag"),
            ("flag without its value", ["join", "--target"], self.env, "needs a value"),
            ("limit not a number", ["list-dialogs", "--limit", "ten"], self.env, "limit"),
            ("negative limit", ["history", "--chat-id", "1", "--limit", "-1"], self.env, "limit"),
            ("chat id not a number", ["history", "--chat-id", "@news"], self.env, "not a chat id"),
        ]
        for name, argv, env, piece in cases:
            with self.subTest(name):
                self.made.clear()
                code, lines = self.run_bridge(argv, env=env)
                self.assertEqual(code, 1)
                self.assertFalse(lines[-1]["ok"])
                self.assertIn(piece, lines[-1]["error"])
                self.assertEqual(self.made, [])
                # A fault of the caller's, not a refusal the desk says in its own words.
                self.assertNotIn("code", lines[-1])

    def test_a_blank_phone_code_or_hash_is_refused_before_telegram_is_asked(self):
        # The library takes an empty code for a request of a new one: a code would be sent and its
        # hash lost. A phone it cannot read fails inside it with an AttributeError. Each refusal
        # carries its code beside the English text, for the desk to say in the analyst's language.
        sign_in = ["sign-in", "--phone-code-hash", "h"]
        no_code = ("Enter the login code that Telegram sent", "code-missing")
        no_phone = ("Enter the phone number of the Telegram account", "phone-missing")
        cases = [
            ("empty code", sign_in, self.secrets("+1", ""), no_code),
            ("blank code", sign_in, self.secrets("+1", " \t "), no_code),
            ("empty phone at sign-in", sign_in, self.secrets("", "12345"), no_phone),
            ("empty phone", ["send-code"], self.secrets(""), no_phone),
            ("blank phone", ["send-code"], self.secrets("  "), no_phone),
            ("letters for a phone", ["send-code"], self.secrets("ana"),
             ("A Telegram phone number is digits in international format, e.g. +15551234567", "phone-invalid")),
            ("no code asked for", ["sign-in", "--phone-code-hash", ""], self.secrets("+1", "12345"),
             ("Ask Telegram for a login code first (Send code)", "code-not-requested")),
            ("empty api id", ["status"], dict(self.env, TELEGRAM_API_ID=""),
             ("Telegram API id and API hash are required (set them in the integration settings)", "credentials-missing")),
            ("no api hash", ["status"], {"HOME": self.home, "TELEGRAM_API_ID": "1"},
             ("Telegram API id and API hash are required (set them in the integration settings)", "credentials-missing")),
            ("api id not a number", ["status"], dict(self.env, TELEGRAM_API_ID="abc"),
             ("Telegram API id must be a number", "api-id-invalid")),
        ]
        for name, argv, env, (text, refusal) in cases:
            with self.subTest(name):
                self.made.clear()
                code, lines = self.run_bridge(argv, env=env)
                self.assertEqual((code, lines), (1, [{"ok": False, "error": text, "code": refusal}]))
                self.assertEqual(self.made, [])
        # A phone in any of the forms people type it goes through.
        for phone in ["+44 7700 900123", "(555) 123-4567"]:
            self.assertTrue(self.reply(["send-code"], env=self.secrets(phone))["ok"], phone)

    def test_telegram_errors_become_the_error_text(self):
        client = FakeClient(sign_in_error=errors.PhoneCodeInvalidError(request=None))
        reply = self.reply(["sign-in", "--phone-code-hash", "h"], client, self.secrets("+1", "1"))
        self.assertEqual(reply["ok"], False)
        self.assertIn("PhoneCodeInvalidError", reply["error"])
        self.assertNotIn("code", reply)  # Telegram's own errors are passed on as they are
        self.assertFalse(client.connected)

    def test_telegram_out_of_reach_is_named_and_keeps_the_library_text(self):
        for failure in [ConnectionError("Connection to Telegram failed 5 time(s)"), ConnectionRefusedError(111, "refused")]:
            class Unreachable(FakeClient):
                async def connect(self, failure=failure):
                    raise failure

            with self.subTest(failure):
                reply = self.reply(["send-code"], Unreachable(), self.secrets("+15551234567"))
                self.assertEqual(reply, {"ok": False, "error": "%s: %s" % (type(failure).__name__, failure),
                                         "code": "connection-failed"})


class SignInTest(BridgeCase):
    def session_file(self):
        return os.path.join(self.home, ".lumivane", "telegram", "session")

    def test_status_reports_the_account(self):
        self.assertEqual(self.reply(["status"], FakeClient(authorized=False)),
                         {"ok": True, "data": {"authorized": False, "me": None}})
        self.assertEqual(self.reply(["status"]), {"ok": True, "data": {"authorized": True, "me": {
            "id": "77", "username": "ana", "firstName": "Ana", "phone": "447700900123"}}})
        self.assertEqual(self.made[-1], ("", 12345, "abcdef"))

    def test_code_then_sign_in_keep_the_session_owner_only(self):
        reply = self.reply(["send-code"], env=self.secrets("+44 7700 900123"))
        self.assertEqual(reply, {"ok": True, "data": {"phoneCodeHash": "hash-for-+44 7700 900123"}})
        path = self.session_file()
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)
        with open(path) as f:
            self.assertEqual(f.read(), "session:+1")

        reply = self.reply(["sign-in", "--phone-code-hash", "hash-x"], env=self.secrets("+44", "12345"))
        self.assertTrue(reply["ok"])
        self.assertEqual(reply["data"]["me"]["username"], "ana")
        self.assertEqual(self.made[-1][0], "session:+1")  # sign-in reuses the code's session
        self.assertIn(("sign_in", "+44", "12345", "hash-x"), self.client.asked)
        with open(path) as f:
            self.assertEqual(f.read(), "session:session:+1+1")
        self.assertEqual(sorted(os.listdir(os.path.dirname(path))), ["session"])  # no temporary left

    def test_an_existing_loose_folder_is_made_owner_only(self):
        os.makedirs(os.path.dirname(self.session_file()), mode=0o755)
        self.reply(["send-code"], env=self.secrets("+1"))
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(self.session_file())).st_mode), 0o700)

    def test_two_step_verification_is_a_clear_error_not_a_prompt(self):
        client = FakeClient(sign_in_error=errors.SessionPasswordNeededError(request=None))
        reply = self.reply(["sign-in", "--phone-code-hash", "h"], client, self.secrets("+1", "1"))
        self.assertEqual(reply, {"ok": False, "error": bridge.TWO_STEP_TEXT, "code": "two-step"})
        self.assertFalse(os.path.exists(self.session_file()))


class ChatTest(BridgeCase):
    def test_dialogs_carry_string_ids_and_kinds(self):
        client = FakeClient(dialogs=[NEWS, GROUP, ME, BOT])
        reply = self.reply(["list-dialogs", "--limit", "50"], client)
        self.assertEqual(reply["data"]["dialogs"], [
            {"id": "-1001234567890", "title": "Nyheter \u00e5 \U0001F4F0", "username": "news", "kind": "channel"},
            {"id": "-55", "title": "Ops", "username": None, "kind": "group"},
            {"id": "77", "title": "Ana Lind", "username": "ana", "kind": "user"},
            {"id": "99", "title": "Helper", "username": None, "kind": "bot"},
        ])
        self.assertIn(("dialogs", 50), client.asked)

    def test_dialogs_need_a_signed_in_account(self):
        reply = self.reply(["list-dialogs", "--limit", "5"], FakeClient(authorized=False))
        self.assertEqual(reply, {"ok": False, "error": bridge.NOT_SIGNED_IN_TEXT, "code": "not-signed-in"})

    def test_join_by_invite_or_public_name(self):
        client = FakeClient()
        reply = self.reply(["join", "--target", "https://t.me/+AbCdEf"], client)
        self.assertEqual(reply["data"], {"id": "-1001234567890", "title": "Nyheter \u00e5 \U0001F4F0", "username": "news"})
        imports = [a[1].hash for a in client.asked if a[0] == "ImportChatInviteRequest"]
        self.assertEqual(imports, ["AbCdEf"])

        client = FakeClient(entities={"newsdesk": NEWS, "analind": ME})
        reply = self.reply(["join", "--target", "@NewsDesk"], client)
        self.assertEqual(reply["data"]["id"], "-1001234567890")
        self.assertIn("JoinChannelRequest", [a[0] for a in client.asked])

        for target, piece, refusal in [("@AnaLind", "not a public group or channel", "join-target-not-public"),
                                       ("", "Not a public username", "join-target-invalid"),
                                       ("@x", "Not a public username", "join-target-invalid")]:
            with self.subTest(target):
                reply = self.reply(["join", "--target", target], FakeClient(entities={"analind": ME}))
                self.assertFalse(reply["ok"])
                self.assertIn(piece, reply["error"])
                self.assertEqual(reply["code"], refusal)

    def test_links_are_read_clean(self):
        invites = ["https://t.me/+AbCd-E_f", "https://t.me/+AbCd-E_f/", "t.me/+AbCd-E_f?start=1",
                   "https://t.me/joinchat/AbCd-E_f", "http://www.telegram.me/joinchat/AbCd-E_f/#x",
                   "tg://join?invite=AbCd-E_f", "  T.ME/+AbCd-E_f  "]
        for target in invites:
            with self.subTest(target):
                client = FakeClient()
                self.assertTrue(self.reply(["join", "--target", target], client)["ok"])
                self.assertEqual([a[1].hash for a in client.asked if a[0] == "ImportChatInviteRequest"], ["AbCd-E_f"])
        publics = ["@NewsDesk", "NewsDesk", "t.me/NewsDesk", "t.me/@NewsDesk", "https://t.me/NewsDesk/",
                   "https://telegram.me/NewsDesk?utm=x", "https://telegram.dog/@newsdesk/"]
        for target in publics:
            with self.subTest(target):
                client = FakeClient(entities={"newsdesk": NEWS})
                reply = self.reply(["join", "--target", target], client)
                self.assertEqual(reply["data"]["id"], str(NEWS_ID))
                self.assertIn(("entity", "newsdesk"), client.asked)
                self.assertNotIn("ImportChatInviteRequest", [a[0] for a in client.asked])
        for target in ["https://t.me/", "t.me/+", "t.me/joinchat/", "t.me/+Ab/cd", "https://t.me/news/12",
                       "https://example.com/NewsDesk"]:
            with self.subTest(target):
                reply = self.reply(["join", "--target", target], FakeClient(entities={"newsdesk": NEWS}))
                self.assertEqual(reply, {"ok": False, "error": "Not a public username or invite link: " + target,
                                         "code": "join-target-invalid"})

    def test_a_join_that_waits_for_the_admins_is_no_failure(self):
        sent = errors.InviteRequestSentError(request=None)
        for target, request in [("https://t.me/+AbCdEf", "ImportChatInviteRequest"), ("@newsdesk", "JoinChannelRequest")]:
            with self.subTest(target):
                client = FakeClient(entities={"newsdesk": NEWS}, request_errors={request: sent})
                self.assertEqual(self.reply(["join", "--target", target], client),
                                 {"ok": True, "data": {"joinRequestSent": True}})

    def test_history_takes_negative_string_ids_and_answers_oldest_first(self):
        sender = types.User(id=5, first_name="Jo\u00eblle")
        history = [FakeMessage(11, "newest \u2713", sender), FakeMessage(10, "older", None)]
        for entities, dialogs in [({NEWS_ID: NEWS}, []), ({}, [GROUP, NEWS])]:  # cached, or found via dialogs
            with self.subTest(cached=bool(entities)):
                client = FakeClient(entities=entities, dialogs=dialogs, history=history)
                reply = self.reply(["history", "--chat-id", str(NEWS_ID), "--limit", "40"], client)
                self.assertEqual(reply["data"]["messages"], [
                    {"id": "-1001234567890:10", "chatId": "-1001234567890", "chatTitle": "Nyheter \u00e5 \U0001F4F0",
                     "senderId": None, "senderName": None, "text": "older", "observedAt": "2026-03-01T12:30:05.000Z"},
                    {"id": "-1001234567890:11", "chatId": "-1001234567890", "chatTitle": "Nyheter \u00e5 \U0001F4F0",
                     "senderId": "5", "senderName": "Jo\u00eblle", "text": "newest \u2713",
                     "observedAt": "2026-03-01T12:30:05.000Z"},
                ])
                self.assertIn(("entity", NEWS_ID), client.asked)
                self.assertIn(("messages", NEWS.id, 40), client.asked)

        reply = self.reply(["history", "--chat-id", "-42", "--limit", "1"], FakeClient())
        self.assertEqual(reply, {"ok": False, "error": "Chat -42 is not among this account's chats", "code": "chat-not-found"})


class TimeTest(BridgeCase):
    def test_message_times_are_utc_with_milliseconds(self):
        cases = [
            (datetime.datetime(2026, 3, 1, 12, 30, 5, 987654, tzinfo=datetime.timezone.utc), "2026-03-01T12:30:05.987Z"),
            (datetime.datetime(2026, 3, 1, 12, 30, 5), "2026-03-01T12:30:05.000Z"),  # no zone: UTC
            (datetime.datetime(2026, 3, 1, 23, 59, 59, 999999, tzinfo=datetime.timezone(datetime.timedelta(hours=-3))),
             "2026-03-02T02:59:59.999Z"),
        ]
        for when, text in cases:
            with self.subTest(text):
                message = FakeMessage(1, "x", date=when)
                history = self.reply(["history", "--chat-id", "-55", "--limit", "1"],
                                     FakeClient(entities={-55: GROUP}, history=[message]))
                _, live = self.run_bridge(["monitor", "--chat-ids", "-55"],
                                          FakeClient(live_events=[FakeEvent(-55, GROUP, message)]))
                self.assertEqual([history["data"]["messages"][0]["observedAt"], live[0]["observedAt"]], [text, text])


class MonitorTest(BridgeCase):
    def test_prints_one_flushed_line_per_watched_message(self):
        sender = types.User(id=5, first_name="Kim")
        live = [
            FakeEvent(NEWS_ID, NEWS, FakeMessage(1, "first \u00e9", sender)),
            FakeEvent(-555, GROUP, FakeMessage(2, "elsewhere", sender)),
            FakeEvent(-55, GROUP, FakeMessage(3, "ops", None)),
        ]
        code, lines = self.run_bridge(["monitor", "--chat-ids", "%d,-55" % NEWS_ID], FakeClient(live_events=live))
        self.assertEqual(code, 0)
        self.assertEqual([(l["event"], l["id"], l["chatId"]) for l in lines],
                         [("message", "-1001234567890:1", "-1001234567890"), ("message", "-55:3", "-55")])
        self.assertEqual(lines[0]["text"], "first \u00e9")
        self.assertEqual(lines[0]["senderName"], "Kim")
        self.assertGreaterEqual(self.flushes, 2)

    def test_no_chats_watches_nothing(self):
        live = [FakeEvent(NEWS_ID, NEWS, FakeMessage(1, "x"))]
        code, lines = self.run_bridge(["monitor", "--chat-ids", ""], FakeClient(live_events=live))
        self.assertEqual((code, lines), (0, []))
        # The monitor only reads the session, so it never overwrites a sign-in made beside it.
        self.assertFalse(os.path.exists(os.path.join(self.home, ".lumivane")))

    def test_ends_once_nobody_reads_its_output(self):
        class LingeringClient(FakeClient):
            """Runs until disconnected, as Telethon does; gives up after a few seconds."""

            async def connect(self):
                import asyncio

                self.gone = asyncio.Event()

            async def disconnect(self):
                self.gone.set()

            async def run_until_disconnected(self):
                import asyncio

                await asyncio.wait_for(self.gone.wait(), 5)

        read_end, write_end = os.pipe()
        os.close(read_end)  # the program that started the monitor has ended
        client = LingeringClient()
        with mock.patch.object(bridge, "OUTPUT_CHECK_SECONDS", 0.01), \
                os.fdopen(write_end, "w") as out:
            code = bridge.main(["monitor", "--chat-ids", "1"], self.env, out, io.StringIO(),
                               lambda *a: client)
        self.assertEqual(code, 0)

    def test_a_message_is_written_whatever_its_lookups_meet(self):
        async def flood_wait():
            raise errors.FloodWaitError(request=None, capture=300)

        async def stalled():
            await asyncio.sleep(3600)

        async def connection_lost():
            raise ConnectionError("Connection to Telegram failed 5 time(s)")

        async def private():
            raise errors.ChannelPrivateError(request=None)

        kim = types.User(id=5, first_name="Kim")
        for name, lookup in [("flood wait", flood_wait), ("stalled", stalled), ("connection lost", connection_lost),
                             ("private chat", private)]:
            with self.subTest(name):
                # The update brought neither the chat nor the sender, and asking for them fails.
                event = FakeEvent(NEWS_ID, NEWS, FakeMessage(7, "still here", kim), brought=False,
                                  chat_lookup=lookup, sender_lookup=lookup)
                client = FakeClient(live_events=[event])
                with mock.patch.object(bridge, "LOOKUP_SECONDS", 0.05, create=True):
                    code, lines = self.run_bridge(["monitor", "--chat-ids", str(NEWS_ID)], client)
                self.assertEqual(client.unhandled, [])
                self.assertEqual((code, lines), (0, [{
                    "event": "message", "id": "-1001234567890:7", "chatId": "-1001234567890", "chatTitle": None,
                    "senderId": "5", "senderName": None, "text": "still here", "observedAt": "2026-03-01T12:30:05.000Z"}]))

    def test_messages_are_written_in_the_order_they_came_whatever_their_lookups_take(self):
        async def slow():
            await asyncio.sleep(0.2)
            return NEWS

        async def stalled():
            await asyncio.sleep(3600)

        async def private():
            raise errors.ChannelPrivateError(request=None)

        kim = types.User(id=5, first_name="Kim")
        for name, lookup, title in [("slow but answered", slow, NEWS.title), ("stalled past its bound", stalled, None),
                                    ("refused", private, None)]:
            with self.subTest(name):
                # The first message's chat must be looked up; the ones after it came complete.
                live = [FakeEvent(NEWS_ID, NEWS, FakeMessage(1, "first", kim), brought=False, chat_lookup=lookup),
                        FakeEvent(-55, GROUP, FakeMessage(2, "second", kim)),
                        FakeEvent(-555, GROUP, FakeMessage(3, "not watched", kim)),
                        FakeEvent(NEWS_ID, NEWS, FakeMessage(4, "third", kim))]
                with mock.patch.object(bridge, "LOOKUP_SECONDS", 0.5):
                    code, lines = self.run_bridge(["monitor", "--chat-ids", "%d,-55" % NEWS_ID],
                                                  FakeClient(live_events=live))
                self.assertEqual(code, 0)
                self.assertEqual([(l["text"], l["chatTitle"]) for l in lines],
                                 [("first", title), ("second", "Ops"), ("third", NEWS.title)])

    def test_messages_waiting_behind_a_lookup_are_written_when_the_monitor_ends(self):
        # The library cancels the handlers still running when the connection ends.
        async def stalled():
            await asyncio.sleep(3600)

        kim = types.User(id=5, first_name="Kim")
        live = [FakeEvent(NEWS_ID, NEWS, FakeMessage(1, "first", kim), brought=False, chat_lookup=stalled),
                FakeEvent(NEWS_ID, NEWS, FakeMessage(2, "second", kim))]
        # The connection is lost for good while the first message's chat is still being looked up.
        client = FakeClient(live_events=live, run_error=ConnectionError("Connection to Telegram failed 5 time(s)"))
        with mock.patch.object(bridge, "LOOKUP_SECONDS", 60):
            code, lines = self.run_bridge(["monitor", "--chat-ids", str(NEWS_ID)], client)
        self.assertEqual(code, 1)
        self.assertEqual([(l["event"], l.get("text"), l.get("senderName")) for l in lines],
                         [("message", "first", None), ("message", "second", "Kim"), ("error", None, None)])

    def test_only_what_the_update_did_not_bring_is_looked_up(self):
        kim = types.User(id=5, first_name="Kim")
        brought = FakeEvent(NEWS_ID, NEWS, FakeMessage(1, "a", kim))
        missing = FakeEvent(NEWS_ID, NEWS, FakeMessage(2, "b", kim), brought=False)
        _, lines = self.run_bridge(["monitor", "--chat-ids", str(NEWS_ID)], FakeClient(live_events=[brought, missing]))
        self.assertEqual((brought.lookups, missing.lookups), ([], ["chat", "sender"]))
        self.assertEqual([(l["chatTitle"], l["senderName"]) for l in lines], [(NEWS.title, "Kim")] * 2)

    def test_lookups_rest_after_a_flood_wait_or_a_stall(self):
        asked = []

        async def answer():
            asked.append("asked")
            return NEWS

        async def flood_wait():
            raise errors.FloodWaitError(request=None, capture=300)

        async def stalled():
            await asyncio.sleep(3600)

        async def scenario(trouble, pause):
            lookups = bridge.Lookups()
            first = await lookups.details(None, trouble)
            # While the flood wait lasts every lookup would meet it: the next message asks nothing.
            second = await lookups.details(None, answer)
            await asyncio.sleep(pause)
            return first, second, await lookups.details(None, answer)

        for trouble, rest in [(flood_wait, 300), (stalled, bridge.LOOKUP_REST_SECONDS)]:
            with self.subTest(trouble.__name__):
                asked.clear()
                with mock.patch.object(bridge, "LOOKUP_SECONDS", 0.05):
                    self.assertEqual(asyncio.run(scenario(trouble, 0)), (None, None, None))
                    self.assertEqual(asked, [])
                    with mock.patch.object(bridge, "LOOKUP_REST_SECONDS", 0.05):
                        # A flood wait rests as long as Telegram asked; anything else a short while.
                        done = asyncio.run(scenario(trouble, 0.1))
                    self.assertEqual(done[2], None if rest == 300 else NEWS)

    def test_a_failure_ends_the_monitor_with_an_error_line(self):
        cases = [
            ("not signed in", FakeClient(authorized=False), bridge.NOT_SIGNED_IN_TEXT, "not-signed-in"),
            ("flood wait at start", FakeClient(run_error=errors.FloodWaitError(request=None, capture=300)),
             "FloodWaitError: A wait of 300 seconds is required", None),
            ("connection lost for good", FakeClient(run_error=ConnectionError("Connection to Telegram failed 5 time(s)")),
             "ConnectionError: Connection to Telegram failed 5 time(s)", "connection-failed"),
        ]
        for name, client, reason, refusal in cases:
            with self.subTest(name):
                code, lines = self.run_bridge(["monitor", "--chat-ids", "1"], client)
                self.assertEqual((code, [l["event"] for l in lines]), (1, ["error"]))
                self.assertTrue(lines[0]["error"].startswith(reason), lines[0])
                self.assertEqual(lines[0].get("code"), refusal)
                self.assertIn(reason, self.err)
                self.assertGreaterEqual(self.flushes, 1)

        # Nobody reads the output any more: the monitor still ends quietly.
        read_end, write_end = os.pipe()
        os.close(read_end)
        out = os.fdopen(write_end, "w")
        code = bridge.main(["monitor", "--chat-ids", "1"], self.env, out, io.StringIO(),
                           lambda *a: FakeClient(authorized=False))
        self.assertEqual(code, 1)
        try:
            out.close()
        except BrokenPipeError:
            pass  # the line it could not write is still held


if __name__ == "__main__":
    unittest.main()
