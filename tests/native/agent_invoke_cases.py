"""Agent commands end to end through the harness: answers, fixed texts, headers and files."""
import json
import os
import stat
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(sys.argv[2], "tests", "support"))
import agent_fixtures as fx  # noqa: E402
from agent_fixtures import config  # noqa: E402

fx.configure(sys.argv[1], sys.argv[2])
DEFAULT_KEY = "test-default-gateway-key"
NIM = "https://nim.test.invalid/v1"


class AgentCase(unittest.TestCase):
    def setUp(self):
        self.desk = fx.Desk()
        self.addCleanup(self.desk.cleanup)
        # The hosted gateway is a fake on 127.0.0.2: loopback, but not a local gateway address.
        self.hosted = self.fake("hosted", host="127.0.0.2")
        self.desk.flags = [f"--hosted-gateway-url={self.hosted.url}/hermes", f"--nim-endpoint={NIM}",
                           f"--default-gateway-key={DEFAULT_KEY}"]

    def fake(self, name, **kw):
        f = fx.Fake(self.desk.root, name, **kw)
        self.addCleanup(f.stop)
        return f

    def save(self, cfg):
        answer = self.desk.call("save_integration_config", {"config": cfg})
        self.assertEqual(answer, {"ok": True, "value": None})

    def ok(self, answer):
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def err(self, answer):
        self.assertFalse(answer["ok"], answer)
        return answer["error"]


class ConfigurationTest(AgentCase):
    def test_save_and_load_round_trip_owner_only(self):
        self.assertEqual(self.desk.call("load_integration_config"), {"ok": True, "value": None})
        cfg = config(url="", api_key=" gw ", nvidia_key="nvapi-1", endpoint="https://e/v1/", openai="o",
                     tg_id="12", tg_hash="ab\u00e9")
        self.save(cfg)
        path = self.desk.path(".lumivane", "integrations.json")
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        loaded = self.ok(self.desk.call("load_integration_config", {"ignored": 1}))
        self.assertEqual(loaded, cfg)
        self.assertEqual(list(loaded), list(cfg), "keys in declared order")
        # A hosted gateway leaves the agent runtime alone.
        self.assertFalse(os.path.exists(self.desk.path(".hermes")))
        with open(path, encoding="utf-8") as f:
            stored = f.read()
        envelope = json.loads(stored)
        self.assertEqual((envelope["version"], stored.startswith('{\n  "version": 2,\n  "payload": "')), (2, True))
        self.assertNotIn("nvapi-1", stored)
        # The record also comes as the array of its values; the Telegram pair may be left out.
        self.save(["", "k", "", "", ""])
        self.assertEqual(self.ok(self.desk.call("load_integration_config")), config(url="", api_key="k"))

    def test_read_back_before_and_after_sign_in(self):
        before, after = config(url="https://a.example"), config(url="https://b.example")
        account = {"email": "ana@example.org", "passcode": "correct horse 42"}
        answers = self.desk.run(
            {"cmd": "save_integration_config", "args": {"config": before}},
            {"cmd": "secure_auth_register", "args": {"name": "Ana", "role": "", **account}},
            {"cmd": "load_integration_config"},
            {"cmd": "save_integration_config", "args": {"config": after}},
            {"cmd": "load_integration_config"},
            {"cmd": "secure_auth_logout"},
            {"cmd": "secure_auth_login", "args": account},
            {"cmd": "load_integration_config"})
        for a in answers:
            self.assertTrue(a["ok"], a)
        loads = [answers[i]["value"] for i in (2, 4, 7)]
        # Saved signed out: opens after sign-in. Saved signed in: opens again after a new sign-in.
        self.assertEqual(loads, [before, after, after])

    def test_plain_record_file_reads_and_broken_files_read_as_nothing(self):
        cases = [
            ("plain record without the Telegram pair",
             '{"hermesGatewayUrl":"u","hermesApiKey":"k","nvidiaApiKey":"","nvidiaNimEndpoint":"","openaiApiKey":"","x":1}',
             config(url="u", api_key="k")),
            ("null telegramApiHash", '{"hermesGatewayUrl":"u","hermesApiKey":"","nvidiaApiKey":"","nvidiaNimEndpoint":"",'
             '"openaiApiKey":"","telegramApiHash":null}', None),
            ("repeated key", '{"hermesGatewayUrl":"u","hermesGatewayUrl":"v","hermesApiKey":"","nvidiaApiKey":"",'
             '"nvidiaNimEndpoint":"","openaiApiKey":""}', None),
            ("key in other case", '{"HermesGatewayUrl":"u","hermesApiKey":"","nvidiaApiKey":"","nvidiaNimEndpoint":"",'
             '"openaiApiKey":""}', None),
            ("text after the value", '{"hermesGatewayUrl":"u","hermesApiKey":"","nvidiaApiKey":"",'
             '"nvidiaNimEndpoint":"","openaiApiKey":""} x', None),
            ("old envelope", '{"version":1,"payload":"abc"}', None),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.desk.write(".lumivane/integrations.json", text)
                self.assertEqual(self.desk.call("load_integration_config"), {"ok": True, "value": expected})

    def test_refused_config_arguments_name_the_key_and_write_nothing(self):
        cases = [
            ("missing config", {}, "command save_integration_config missing required key config"),
            ("config not a record", {"config": "x"}, "expected struct IntegrationConfigPayload"),
            ("config array too long", {"config": [""] * 8}, "invalid length 8"),
            ("missing required key", {"config": {k: v for k, v in config().items() if k != "hermesApiKey"}},
             "missing field `hermesApiKey`"),
            ("null telegramApiId", {"config": {**config(), "telegramApiId": None}}, "invalid type: null"),
        ]
        for name, args, reason in cases:
            with self.subTest(name):
                error = self.err(self.desk.call("save_integration_config", args))
                self.assertTrue(error.startswith("invalid args `config` for command `save_integration_config`: "), error)
                self.assertIn(reason, error)
                self.assertFalse(os.path.exists(self.desk.path(".lumivane")))

    def test_local_save_rewrites_env_and_config_yaml(self):
        self.desk.write(".hermes/.env", "# mine\r\nAPI_SERVER_PORT=1\r\nNVIDIA_API_KEY=old\nAPI_SERVER_PORT=2\n")
        self.desk.write(".hermes/config.yaml", "a:\n  reasoning_effort: medium\nb: reasoning_effort: mediumish\n")
        self.save(config(url="http://127.0.0.1:8642", api_key="  sk-nous  ", nvidia_key=""))
        env_path = self.desk.path(".hermes", ".env")
        self.assertEqual(self.desk.read(".hermes/.env"),
                         "# mine\nAPI_SERVER_PORT=8642\nNVIDIA_API_KEY=old\nAPI_SERVER_PORT=2\n"
                         "API_SERVER_ENABLED=true\nAPI_SERVER_HOST=127.0.0.1\n"
                         f"API_SERVER_KEY={DEFAULT_KEY}\nNOUS_API_KEY=sk-nous\nGATEWAY_ALLOW_ALL_USERS=true\n")
        self.assertEqual(stat.S_IMODE(os.stat(env_path).st_mode), 0o600)
        self.assertEqual(self.desk.read(".hermes/config.yaml"),
                         "a:\n  reasoning_effort: low\nb: reasoning_effort: lowish\n")
        # The sync never probes or restarts the gateway.
        self.assertEqual(self.desk.ports_freed(), 0)

    def test_keys_and_addresses_with_line_breaks_are_refused_before_anything_is_written(self):
        self.desk.write(".hermes/.env", "KEEP=1\n")
        cases = [
            ("NVIDIA key, local gateway", config(url="http://localhost:8642", nvidia_key="nv\nEVIL=1"), "nvidiaApiKey"),
            ("gateway key, hosted gateway", config(api_key="k\r\n"), "hermesApiKey"),
            ("address", config(url="http://127.0.0.1:8642/\nx"), "hermesGatewayUrl"),
            ("NUL in the endpoint", config(endpoint="https://e/v1\u0000.evil"), "nvidiaNimEndpoint"),
        ]
        for name, cfg, field in cases:
            with self.subTest(name):
                error = self.err(self.desk.call("save_integration_config", {"config": cfg}))
                self.assertEqual(error, f"Cannot save the integration settings: `{field}` holds a line break or NUL character")
                self.assertFalse(os.path.exists(self.desk.path(".lumivane", "integrations.json")))
                self.assertEqual(self.desk.read(".hermes/.env"), "KEEP=1\n")

    def test_unreadable_env_fails_the_sync_instead_of_emptying_it(self):
        path = self.desk.write(".hermes/.env", "")
        with open(path, "wb") as f:
            f.write(b"API_SERVER_KEY=\xff\xfe\nOTHER=1\n")
        error = self.err(self.desk.call("save_integration_config", {"config": config(url="http://127.0.0.1:9")}))
        self.assertIn("UTF-8", error)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"API_SERVER_KEY=\xff\xfe\nOTHER=1\n")

    def test_setup_summary_reads_path_and_project_skills_only(self):
        bindir = os.path.join(self.desk.root, "bin")
        hermes = self.desk.write("hermes", "#!/bin/sh\n", base=bindir)
        os.chmod(hermes, 0o755)
        self.desk.write(".hermes/skills/lumivane-scan/SKILL.md", "x", base=self.desk.project)
        self.desk.write(".hermes/skills/lumivane-brief/SKILL.md", "x")  # home only: not counted here
        summary = self.ok(self.desk.call("setup_integrations_status", env={"PATH": bindir + ":/usr/bin:/bin"}))
        self.assertEqual(summary, f"Hermes: {hermes}\nSkills: scan=true correlate=false brief=false\n"
                                  "Config: ~/.lumivane/integrations.json\nRun: ./scripts/setup-integrations.sh")
        self.desk.write(".local/bin/hermes", "")
        self.assertTrue(self.ok(self.desk.call("setup_integrations_status")).startswith("Hermes: not found\n"))


class HeaderMatrixTest(AgentCase):
    """Which key and which provider headers each gateway gets."""

    def chat_requests(self, gateway, env=None):
        answer = self.desk.call("hermes_session_chat", {"request": {
            "message": "hi", "language": "en", "context": {"investigationSessionId": "c1"}}}, env=env)
        self.ok(answer)
        reqs = [r for r in gateway.requests() if "lumivane-auth-probe" not in r["body"]]
        health = [r for r in reqs if r["method"] == "GET"]
        return health[-1], [r for r in reqs if r["method"] == "POST"]

    def test_header_matrix(self):
        local = self.fake("local")
        hosted_url = self.hosted.url + "/hermes"
        X = "X-Tolvik-"
        cases = [
            # name, stored config (None: nothing stored), .env text, expected key, provider headers
            ("nothing stored, env URL ignored", None, None, DEFAULT_KEY,
             {X + "Nim-Endpoint": NIM}, hosted_url),
            ("hosted, gateway key trimmed", config(url=hosted_url, api_key="  gw-key \t", nvidia_key="nvapi-x ",
                                                   endpoint="https://nim.example/v1/"), None, "gw-key",
             {X + "Nvidia-Key": "nvapi-x ", X + "Nim-Endpoint": "https://nim.example/v1/"}, hosted_url),
            ("hosted, Nous key is no gateway key", config(url=hosted_url, api_key="  sk-nous "),
             "API_SERVER_KEY=from-env\n", DEFAULT_KEY,
             {X + "Nim-Endpoint": NIM, X + "Nous-Key": "sk-nous"}, hosted_url),
            ("hosted, NVIDIA key is no gateway key", config(url=hosted_url, api_key="nvapi-1"), None, DEFAULT_KEY,
             {X + "Nim-Endpoint": NIM}, hosted_url),
            ("local word only in the query is hosted", config(url=hosted_url + "?via=localhost", api_key="k"), None,
             "k", {X + "Nim-Endpoint": NIM}, hosted_url + "?via=localhost"),
            ("local, key from .env", config(url=local.url + "/", api_key="sk-nous"),
             "API_SERVER_KEY=\nAPI_SERVER_KEY= env-key \r\n", "env-key", {}, local.url),
            ("local, provider key in .env", config(url=local.url, api_key=""),
             "API_SERVER_KEY=nvapi-zz\n", DEFAULT_KEY, {}, local.url),
            ("local, own key", config(url=local.url, api_key=" mine "), None, "mine", {}, local.url),
        ]
        for name, cfg, env_text, key, provider, base in cases:
            with self.subTest(name):
                for f in (self.hosted, local):
                    f.clear()
                for rel in (".lumivane/integrations.json", ".hermes/.env"):
                    if os.path.exists(self.desk.path(rel)):
                        os.remove(self.desk.path(rel))
                if env_text is not None:
                    self.desk.write(".hermes/.env", env_text)
                if cfg is not None:
                    self.save(cfg)
                gateway = local if base.startswith(local.url) else self.hosted
                health, others = self.chat_requests(gateway, env={"HERMES_API_URL": local.url})
                is_local = gateway is local
                self.assertEqual("Authorization" in health["headers"], not is_local)
                self.assertTrue(health["path"].endswith("/health"), health)
                self.assertTrue(others[1]["path"].endswith("/api/sessions/sess-1/chat"), others[1])
                for r in others:
                    self.assertEqual(r["headers"].get("Authorization"), f"Bearer {key}")
                    self.assertEqual({k: v for k, v in r["headers"].items() if k.startswith(X)}, provider)
                self.assertEqual(len(others), 2)


class ScanAndCorrelateTest(AgentCase):
    def test_scan_prompt_session_and_json(self):
        reply = 'Here you go:\n```json\n{"nodes":[{"id":"n1"}],"edges":[]}\n```\nbye'
        self.hosted.set_rules({"GET /hermes/health": {}, "POST /hermes/api/sessions": {"json": {"session": {"id": "s9"}}},
                               "POST /hermes/api/sessions/s9/chat": {"json": {"content": reply}}})
        value = self.ok(self.desk.call("hermes_scan", {"request": {"handle": "@target", "language": "pt"}}))
        self.assertEqual(value, {"edges": [], "nodes": [{"id": "n1"}]})
        session, chat = [r for r in self.hosted.requests() if r["method"] == "POST"]
        self.assertEqual(session["body"], '{"metadata":{"language":"pt"},"title":"lumivane-scan"}')
        self.assertEqual(session["headers"]["Content-Type"], "application/json")
        self.assertEqual(json.loads(chat["body"]), {
            "input": "/lumivane-scan @target institutional review scan\n\nReturn ONLY valid JSON matching the Lumivane scan schema.",
            "language": "pt"})

    def test_scan_context_forms_and_correlate_prompt(self):
        prompts = []
        for call in [{"cmd": "hermes_scan", "args": {"request": {"handle": "h", "context": None, "language": "en"}}},
                     {"cmd": "hermes_scan", "args": {"request": {"handle": "h", "context": "", "language": "en"}}},
                     {"cmd": "hermes_scan", "args": {"request": ["h", "", "en"]}},
                     {"cmd": "hermes_correlate", "args": {"selectedNodeId": "node 7", "language": "en"}}]:
            self.hosted.clear()
            self.hosted.set_rules({"GET *": {}, "POST /hermes/api/sessions": {"json": {"id": "s"}},
                                   "POST *chat": {"json": {"output": "[1, 2]"}}})
            self.assertEqual(self.desk.run(call)[0], {"ok": True, "value": [1, 2]})
            posts = [r for r in self.hosted.requests() if r["method"] == "POST"]
            self.assertIn('"title":"lumivane-scan"', posts[0]["body"])
            prompts.append(json.loads(posts[1]["body"])["input"])
        self.assertEqual(prompts, [
            "/lumivane-scan h institutional review scan\n\nReturn ONLY valid JSON matching the Lumivane scan schema.",
            "/lumivane-scan h \n\nReturn ONLY valid JSON matching the Lumivane scan schema.",
            "/lumivane-scan h \n\nReturn ONLY valid JSON matching the Lumivane scan schema.",
            "/lumivane-correlate node_id=node 7\n\nReturn ONLY JSON with correlateNodes and correlateEdges arrays."])

    def test_no_json_gives_a_240_character_preview(self):
        long_text = "\u00e9" * 239 + "\u20acXYZ"
        for text, preview in [(long_text, "\u00e9" * 239 + "\u20ac"), ("", ""), ("} no {", "} no {")]:
            with self.subTest(text[:10]):
                self.hosted.set_rules({"GET *": {}, "POST /hermes/api/sessions": {"json": {"id": "s"}},
                                       "POST *chat": {"json": {"output": text}}})
                error = self.err(self.desk.call("hermes_correlate", {"selectedNodeId": "n", "language": "en"}))
                self.assertEqual(error, "Hermes returned no parseable JSON. Response preview: " + preview)

    def test_refused_arguments(self):
        cases = [
            ("hermes_scan", {"request": {"handle": "h"}}, "request", "missing field `language`"),
            ("hermes_scan", {"request": {"handle": 5, "language": "en"}}, "request", "invalid type: integer `5`"),
            ("hermes_correlate", {"language": "en"}, "selectedNodeId", ""),
            ("hermes_correlate", {"selectedNodeId": "n"}, "language", ""),
            ("hermes_scan", {"request": ["h", None]}, "request", "missing field `language`"),
            ("hermes_scan", {"request": ["h", None, "en", "x"]}, "request", "invalid length 4"),
            ("hermes_session_chat", {"request": {"message": "m", "language": "en"}}, "request", "missing field `context`"),
            ("hermes_session_chat", {"request": ["m", "en", None]}, "request", "missing field `context`"),
            ("apply_canvas_actions", {}, "actions", "command apply_canvas_actions missing required key actions"),
            ("hermes_scan", {}, "request", "command hermes_scan missing required key request"),
        ]
        for cmd, args, key, reason in cases:
            with self.subTest(cmd + " " + key):
                error = self.err(self.desk.call(cmd, args))
                self.assertTrue(error.startswith(f"invalid args `{key}` for command `{cmd}`: "), error)
                self.assertIn(reason, error)
        self.assertEqual(self.hosted.requests(), [])

    def test_apply_canvas_actions_answers_null(self):
        for actions in [None, {"a": 1}, [1, 2]]:
            self.assertEqual(self.desk.call("apply_canvas_actions", {"actions": actions}), {"ok": True, "value": None})


class SessionChatTest(AgentCase):
    def chat(self, request):
        return self.desk.call("hermes_session_chat", {"request": request})

    def rules(self, session=None, chat=None, health=None):
        self.hosted.clear()
        self.hosted.set_rules({"GET /hermes/health": health or {},
                               "POST /hermes/api/sessions": session or {"json": {"id": "new-1"}},
                               "POST /hermes/api/sessions/*/chat": chat or {"json": {"output": "plain"}}})

    def test_sessions_new_reused_and_attached(self):
        ctx = {"investigationSessionId": "case-7", "caseName": "Ops", "watchlist": ["x"]}
        cases = [
            ("new from the case id", {"hermesSessionId": None, "context": ctx}, None, "new-1", "lumivane-case-7"),
            ("empty id makes a new one", {"hermesSessionId": "", "context": ctx}, None, "new-1", "lumivane-case-7"),
            ("null context", {"context": None}, None, "new-1", "lumivane"),
            ("kept id, even a blank", {"hermesSessionId": " ", "context": ctx}, None, " ", None),
            ("kept id stays one path segment", {"hermesSessionId": "../x?y#z", "context": ctx}, None, "../x?y#z", None),
            ("dot segment", {"hermesSessionId": "..", "context": ctx}, None, "..", None),
            ("attached by name", {"context": ctx},
             {"status": 409, "body": '{"error":"invalid_title: title already in use by session abc_12-x"}'},
             "abc_12", "lumivane-case-7"),
        ]
        for name, extra, session_rule, expected_id, title in cases:
            with self.subTest(name):
                self.rules(session=session_rule)
                value = self.ok(self.chat({"message": "hi", "language": "en", **extra}))
                self.assertEqual(value, {"message": "plain", "hermesSessionId": expected_id, "canvasActions": None})
                self.assertEqual(list(value), ["message", "hermesSessionId", "canvasActions"])
                posts = [r for r in self.hosted.requests() if r["method"] == "POST"]
                if title is None:
                    self.assertEqual(len(posts), 1)
                else:
                    self.assertEqual(json.loads(posts[0]["body"])["title"], title)
                # The id travels percent-encoded as one path segment, whatever characters it holds.
                segment = urllib.parse.quote(expected_id, safe="").replace(".", "%2E")
                self.assertEqual(posts[-1]["path"], "/hermes/api/sessions/" + segment + "/chat")

    def test_prompt_and_body(self):
        self.rules()
        ctx = {"caseName": "Ops", "scanTarget": "   ", "selectedNodeId": "", "nodeCount": 3, "edgeCount": 2.0,
               "recentStreamCount": "5", "investigationSessionId": 4}
        self.ok(self.chat({"message": "line1\nline2", "language": "pt", "hermesSessionId": "s", "context": ctx}))
        body = [r for r in self.hosted.requests() if r["method"] == "POST"][0]["body"]
        self.assertTrue(body.startswith('{"input":'), body)
        prompt = json.loads(body)
        self.assertEqual(list(prompt), ["input", "language"])
        self.assertEqual(prompt["language"], "pt")
        self.assertEqual(prompt["input"], "\n".join([
            "You are Hermes on Lumivane \u2014 a human-in-the-loop investigation desk.",
            "Case: Ops", "Scan target:    ",
            "Graph: 3 nodes, 0 edges. Telegram stream: 0 recent messages.", "", "Rules:",
            "- Plain conversational prose only in your main reply. No JSON, no code fences, no robotic lists unless asked.",
            "- Be concise, natural, and nuanced. Understand implicit intent.",
            "- Do NOT invoke scan/correlate/brief skills unless explicitly requested.",
            "- Graph edits (DROVANT or halo layout): append ONE block at the end only when proposing changes:",
            "```canvas_actions",
            '{"type":"canvas_actions","agent_message":"brief summary","actions":[...]}',
            "```", "Reply in Portuguese (Brazil).", "", "Analyst:", "line1", "line2"]))

    def test_reply_forms(self):
        block = {"type": "canvas_actions", "agent_message": "Linked two nodes", "actions": [{"op": "link"}]}
        fenced = "Sure.\n```canvas_actions\n" + json.dumps(block) + "\n```"
        cases = [
            ("prose and a block", {"output": fenced}, "Linked two nodes", block),
            ("block with empty summary", {"output": fenced.replace("Linked two nodes", "")}, "Sure.",
             {**block, "agent_message": ""}),
            ("broken block", {"output": "Text\n```canvas_actions\n{broken\n```\nmore"}, "Text\n\nmore", None),
            ("no closing fence", {"output": "Text ```canvas_actions {}"}, "Text ```canvas_actions {}", None),
            ("bare block", {"output": '{"actions":[]}'}, '{"actions":[]}', {"actions": []}),
            ("bare message object", {"output": '{"message":"hello"}'}, "hello", None),
            ("message object reply", {"message": {"content": " hi "}}, "hi", None),
            ("output null", {"output": None, "content": "c"}, '{"content":"c","output":null}', None),
        ]
        for name, answer, message, actions in cases:
            with self.subTest(name):
                self.rules(chat={"json": answer})
                value = self.ok(self.chat({"message": "m", "language": "en", "hermesSessionId": "s", "context": {}}))
                self.assertEqual(value, {"message": message, "hermesSessionId": "s", "canvasActions": actions})

    def test_failure_texts(self):
        long_body = "x" * 219 + "\u00e9" + "tail"
        cases = [
            ("health status", {"health": {"status": 503}},
             "Hermes gateway returned HTTP 503 Service Unavailable. Check gateway logs."),
            ("title in use", {"session": {"status": 409, "body": "title already in use"}},
             "Could not attach to the Hermes session for this case. Try again \u2014 the app will reuse the existing session."),
            ("key refused", {"session": {"status": 401, "body": '{"error":"invalid_api_key"}'}},
             "Hermes gateway rejected the API key. Check Settings \u2192 Hermes and save again."),
            ("no id", {"session": {"json": {"id": 42, "session": "s"}}}, "Missing session id"),
            ("long error cut at 220 bytes", {"session": {"status": 500, "body": long_body}},
             ("Hermes HTTP 500 Internal Server Error: " + long_body).encode()[:220].decode("utf-8", "ignore") + "\u2026"),
            ("short error kept", {"session": {"status": 404, "body": "nope"}}, "Hermes HTTP 404 Not Found: nope"),
            ("chat post error uncut", {"chat": {"status": 502, "body": long_body}},
             "Hermes HTTP 502 Bad Gateway: " + long_body),
        ]
        for name, rules, expected in cases:
            with self.subTest(name):
                self.rules(**rules)
                self.assertEqual(self.err(self.chat({"message": "m", "language": "en", "context": {}})), expected)

    def test_latin1_error_body_is_decoded_by_its_charset(self):
        self.rules(session={"status": 400, "body": "caf\u00e9", "body_latin1": True,
                            "content_type": "text/plain; charset=iso-8859-1"})
        self.assertEqual(self.err(self.chat({"message": "m", "language": "en", "context": {}})),
                         "Hermes HTTP 400 Bad Request: caf\u00e9")

    def test_unreachable_gateway(self):
        port = fx.free_port()
        self.save(config(url=f"http://127.0.0.2:{port}/"))
        error = self.err(self.chat({"message": "m", "language": "en", "context": {}}))
        self.assertTrue(error.startswith(f"Hermes gateway unreachable at http://127.0.0.2:{port}. ("), error)


class HealthTest(AgentCase):
    def test_hermes_health(self):
        local = self.fake("local")
        cases = [
            ("hosted online", None, {"GET /hermes/health": {}}, self.hosted,
             {"online": True, "version": "Cloudflare Hermes", "message": "Hosted Hermes gateway online"}, True),
            ("hosted 401", None, {"GET /hermes/health": {"status": 401}}, self.hosted,
             {"online": False, "version": None, "message": "Gateway returned 401 Unauthorized"}, True),
            ("trailing slash stored", config(url=self.hosted.url + "/x/"), {"GET /x//health": {}}, self.hosted,
             {"online": True, "version": "Cloudflare Hermes", "message": "Hosted Hermes gateway online"}, True),
            ("local gets no key", config(url=local.url), None, local, {"online": True}, False),
        ]
        for name, cfg, rules, target, expected, keyed in cases:
            with self.subTest(name):
                for f in (self.hosted, local):
                    f.clear()
                if os.path.exists(self.desk.path(".lumivane/integrations.json")):
                    os.remove(self.desk.path(".lumivane/integrations.json"))
                if cfg:
                    self.save(cfg)
                if rules:
                    target.set_rules(rules)
                value = self.ok(self.desk.call("hermes_health"))
                self.assertEqual(list(value), ["online", "url", "version", "message"])
                for k, v in expected.items():
                    self.assertEqual(value[k], v)
                self.assertEqual(value["url"], cfg["hermesGatewayUrl"] if cfg else self.hosted.url + "/hermes")
                (req,) = target.requests()
                self.assertEqual("Authorization" in req["headers"], keyed)

    def test_hermes_health_without_config_uses_env_address(self):
        value = self.ok(self.desk.call("hermes_health", env={"HERMES_API_URL": ""}))
        self.assertEqual((value["online"], value["url"], value["version"]), (False, "", None))
        self.assertTrue(value["message"].startswith("Hosted Hermes unreachable ("), value)
        self.desk.write(".hermes/.env", "API_SERVER_KEY=sk-from-env\n")
        self.ok(self.desk.call("hermes_health", env={"HERMES_API_URL": self.hosted.url}))
        self.assertEqual(self.hosted.requests()[-1]["headers"]["Authorization"], "Bearer sk-from-env")

    def test_integration_status(self):
        nvidia = self.fake("nvidia", nvidia=True)
        local = self.fake("local")
        self.desk.write(".hermes/skills/lumivane-correlate/SKILL.md", "x")
        value = self.ok(self.desk.call("integration_status", {"config": config(
            url=local.url, nvidia_key=" nv ", endpoint=nvidia.url + "//")}))
        self.assertEqual(value, {
            "hermesOnline": True, "hermesMessage": "Gateway online", "hermesGatewayUrl": local.url,
            "nvidiaKeyConfigured": True, "nemotronViaHermes": True, "skillsScan": False, "skillsCorrelate": True,
            "skillsBrief": False, "nvidiaOnline": True, "nvidiaMessage": "NVIDIA NIM reachable",
            "hermesModel": "nvidia/nemotron-3-ultra-550b-a55b", "hermesBinary": "not found"})
        self.assertEqual(list(value), [
            "hermesOnline", "hermesMessage", "hermesGatewayUrl", "nvidiaKeyConfigured", "nemotronViaHermes", "skillsScan",
            "skillsCorrelate", "skillsBrief", "nvidiaOnline", "nvidiaMessage", "hermesModel", "hermesBinary"])
        (models,) = nvidia.requests()
        self.assertEqual((models["path"], models["headers"]["Authorization"]), ("/models", "Bearer  nv "))
        self.assertNotIn("Authorization", local.requests()[0]["headers"])

        self.hosted.set_rules({"GET /hermes/health": {"status": 503}})
        value = self.ok(self.desk.call("integration_status", {"config": config(api_key="k")}))
        self.assertEqual((value["hermesOnline"], value["hermesMessage"], value["hermesGatewayUrl"], value["hermesBinary"],
                          value["nvidiaKeyConfigured"], value["nvidiaMessage"], value["nvidiaOnline"]),
                         (False, "Gateway returned 503 Service Unavailable", self.hosted.url + "/hermes",
                          "Hosted on Cloudflare Workers", False, "NVIDIA API key not configured", False))
        self.assertEqual(self.hosted.requests()[-1]["headers"]["Authorization"], "Bearer k")
        self.assertEqual(len(nvidia.requests()), 1)

        self.hosted.set_rules({"GET /hermes/health": {}})
        value = self.ok(self.desk.call("integration_status", {"config": config(nvidia_key="k", endpoint="///")}))
        self.assertEqual(value["hermesMessage"], "Hosted Hermes online (Cloudflare)")
        self.assertTrue(value["nvidiaMessage"].startswith("NVIDIA offline \u2014 "), value)
        self.assertFalse(value["nemotronViaHermes"])

    def test_nvidia_health(self):
        nvidia = self.fake("nvidia", nvidia=True, rules={"GET /v1/models": {"status": 403}})
        cases = [
            (config(nvidia_key="k", endpoint=nvidia.url + "/v1/"),
             {"ok": True, "value": {"online": False, "message": "NVIDIA HTTP 403 Forbidden"}}),
            (config(nvidia_key=""), {"ok": True, "value": {"online": False, "message": "NVIDIA API key not configured"}}),
        ]
        for cfg, expected in cases:
            answer = self.desk.call("nvidia_health", {"config": cfg})
            self.assertEqual(answer, expected)
            self.assertEqual(list(answer["value"]), ["online", "message"])
        error = self.err(self.desk.call("nvidia_health", {"config": config(nvidia_key="k", endpoint="/")}))
        self.assertNotIn("NVIDIA", error)

    def test_one_real_five_second_limit(self):
        # The client's own report names the limit it ran into: five seconds, not two nor ten.
        self.hosted.set_rules({"GET /hermes/health": {"delay": 9}})
        value = self.ok(self.desk.call("hermes_health"))
        self.assertFalse(value["online"])
        self.assertRegex(value["message"], r"timed out after 5\d{3} milliseconds")


class EnsureGatewayTest(AgentCase):
    def start_script(self, port):
        """A start script that brings a fake gateway up on `port` and notes its environment."""
        workdir = os.path.join(self.desk.root, "restarted")
        os.makedirs(workdir, exist_ok=True)
        pid_file = os.path.join(workdir, "pid")
        self.desk.started_pids.append(pid_file)
        script = (
            "#!/usr/bin/env bash\n"
            f'echo "HERMES_RESTART=$HERMES_RESTART" > "{workdir}/env"\n'
            f'python3 "{fx.FAKES}/fake_gateway.py" --port {port} --port-file "{workdir}/port" '
            f'--log "{workdir}/requests.jsonl" --pid-file "{pid_file}" --lifetime 120 </dev/null >/dev/null 2>&1 &\n')
        self.desk.write("scripts/hermes/start-gateway.sh", script, base=self.desk.project)
        return workdir

    def test_hosted_address_needs_no_local_work(self):
        value = self.ok(self.desk.call("ensure_hermes_gateway", {"config": config(url="https://gw.example/hermes//")}))
        self.assertEqual(value["url"], "https://gw.example/hermes")
        self.assertEqual(list(value), ["online", "url", "version", "message"])
        self.assertEqual(value["message"], "Hosted Hermes gateway online")  # the stored (default) gateway's check
        self.assertFalse(os.path.exists(self.desk.path(".hermes")))
        self.assertEqual(self.desk.ports_freed(), 0)

    def test_healthy_gateway_is_not_restarted(self):
        local = self.fake("local", rules={"GET /health": {}, "POST /api/sessions": {"status": 409}})
        value = self.ok(self.desk.call("ensure_hermes_gateway", {"config": config(url=local.url + "///", api_key="k")}))
        self.assertEqual(value["url"], local.url)
        self.assertEqual(self.desk.ports_freed(), 0)
        probe = [r for r in local.requests() if r["method"] == "POST"][0]
        self.assertEqual(probe["body"], '{"title":"lumivane-auth-probe","metadata":{}}')
        self.assertEqual(probe["headers"]["Authorization"], "Bearer k")
        self.assertIn("API_SERVER_KEY=k\n", self.desk.read(".hermes/.env"))

    def test_down_gateway_is_restarted_through_the_start_script(self):
        port = fx.free_port()
        workdir = self.start_script(port)
        url = f"http://127.0.0.1:{port}"
        self.save(config(url=url))
        answers = self.desk.run({"cmd": "ensure_hermes_gateway", "args": {"config": config(url=url)}},
                                {"cmd": "hermes_session_chat", "args": {"request": {
                                    "message": "m", "language": "en", "context": {}}}})
        self.assertEqual(self.ok(answers[0])["url"], url)
        self.assertEqual(self.ok(answers[1])["message"], "Hello from the fake gateway.")
        self.assertEqual(self.desk.ports_freed(), 1)
        with open(os.path.join(workdir, "env")) as f:
            self.assertEqual(f.read(), "HERMES_RESTART=1\n")

    def test_missing_start_script(self):
        port = fx.free_port()
        error = self.err(self.desk.call("ensure_hermes_gateway",
                                        {"config": config(url=f"http://localhost:{port}")}))
        self.assertEqual(error, "start-gateway.sh not found")
        self.assertEqual(self.desk.ports_freed(), 1)
        self.assertEqual(self.hosted.requests(), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
