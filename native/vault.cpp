#include "vault.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "accounts.h"
#include "session_db.h"
#include "store/envelope.h"
#include "store/keys.h"
#include "util/async.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/text.h"
#include "workspace_scan.h"

namespace lumivane {
namespace {

// Plaintexts of sealed texts this process sealed or opened since the session key was last set
// or cleared, by case id, so that a save or a load can tell what a stored sealed text holds
// without opening it again. They are the signed-in analyst's cases: wiped whenever the session
// key changes, sign-out included. `source`, when given, is a text whose canonical form is `plain`
// (what the page sent for it).
//
// No view into a noted text leaves the mutex: whoever reads one does so inside `with_…` below,
// under the lock. Each wipe starts a new generation; a store command notes only into the
// generation it began in, so that nothing read under an earlier sign-in is kept after a sign-out
// (the sign-out waits for no store command).
struct NotedText {
  std::string sealed;
  std::string plain;
  std::string source;
};

struct NotedTexts {
  std::mutex mutex;
  std::map<std::string, NotedText> by_name;
  std::uint64_t generation = 0;

  void forget_all() {
    std::lock_guard lock(mutex);
    for (auto& [name, text] : by_name) {
      wipe(text.plain);
      wipe(text.source);
    }
    by_name.clear();
    ++generation;
  }
};

NotedTexts& noted_texts() {
  static NotedTexts texts;
  static const bool forgotten_with_the_key =
      (forget_at_session_key_change([] { texts.forget_all(); }), true);
  (void)forgotten_with_the_key;
  return texts;
}

// Taken before the command reads the session key: a change of key after it shows as a new
// generation.
std::uint64_t noted_generation() {
  NotedTexts& texts = noted_texts();
  std::lock_guard lock(texts.mutex);
  return texts.generation;
}

void note_sealed_text(std::uint64_t generation, const std::string& name, std::string sealed,
                      std::string plain, std::string source = {}) {
  NotedTexts& texts = noted_texts();
  std::lock_guard lock(texts.mutex);
  if (texts.generation != generation) {
    wipe(plain);
    wipe(source);
    return;
  }
  NotedText& slot = texts.by_name[name];
  wipe(slot.plain);
  wipe(slot.source);
  slot = NotedText{std::move(sealed), std::move(plain), std::move(source)};
}

// Replaces the source text of what is noted under `name`; nothing when nothing is.
void note_source_text(std::uint64_t generation, const std::string& name, std::string source) {
  NotedTexts& texts = noted_texts();
  std::lock_guard lock(texts.mutex);
  auto it = texts.by_name.find(name);
  if (texts.generation != generation || it == texts.by_name.end()) {
    wipe(source);
    return;
  }
  wipe(it->second.source);
  it->second.source = std::move(source);
}

// Runs `use` on the plaintext noted under `name` when `sealed` is exactly the text noted with
// it, under the lock; false when nothing fits.
template <class F>
bool with_noted_plaintext(const std::string& name, std::string_view sealed, F&& use) {
  NotedTexts& texts = noted_texts();
  std::lock_guard lock(texts.mutex);
  auto it = texts.by_name.find(name);
  if (it == texts.by_name.end() || it->second.sealed != sealed) return false;
  use(std::string_view(it->second.plain));
  return true;
}

// Whether a source text is noted under `name` and equals `source`.
bool noted_source_is(const std::string& name, std::string_view source) {
  NotedTexts& texts = noted_texts();
  std::lock_guard lock(texts.mutex);
  auto it = texts.by_name.find(name);
  return it != texts.by_name.end() && !it->second.source.empty() && it->second.source == source;
}

const std::string kEmpty;

const std::string& updated_at_of(const Json& session) {
  if (!session.is_object()) return kEmpty;
  auto it = session.find("updatedAt");
  return it != session.end() && it->is_string() ? it->get_ref<const std::string&>() : kEmpty;
}

std::optional<Json> parse_quietly(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// The object whose members are the sessions: `sessions` when it is an object, else the whole
// value when that is one (a bare map, as older versions stored it); null otherwise.
const Json* session_source(const Json& value) {
  if (!value.is_object()) return nullptr;
  auto it = value.find("sessions");
  return it != value.end() && it->is_object() ? &*it : &value;
}

SessionMap sessions_of(const Json& value) {
  SessionMap out;
  if (const Json* source = session_source(value))
    for (const auto& [id, session] : source->items()) out.emplace(id, session);
  return out;
}

std::optional<std::string> active_id_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("activeSessionId");
  if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  return it->get<std::string>();
}

// The plaintext of a stored row when some key at hand opens it to UTF-8 text.
std::optional<std::string> open_row_text(std::string_view payload) {
  auto plain = try_decrypt_payload(payload);
  if (!plain || !is_valid_utf8(*plain)) return std::nullopt;
  return plain;
}

// A readable row: it opens, is UTF-8 and parses as JSON. The strict reader refuses ill-formed
// UTF-8 itself, so a text that parses needs no separate check.
std::optional<Json> read_row(std::string_view payload) {
  auto text = try_decrypt_payload(payload);
  if (!text) return std::nullopt;
  return parse_quietly(*text);
}

Result<std::vector<SessionRow>> list_session_rows_any_order() {
  LV_ASSIGN(SessionDb db, SessionDb::open());
  return db.list_session_rows_unordered();
}

// Fetches the sealing key once, on first use: a save that seals nothing needs none.
class Sealer {
 public:
  Result<Key> key() {
    if (!key_) {
      LV_ASSIGN(Key key, sealing_key());
      key_ = key;
    }
    return *key_;
  }
  Result<std::string> seal(std::string_view text) {
    LV_ASSIGN(Key k, key());
    return encrypt_with_key(text, k);
  }
  Result<std::map<std::string, std::string>> seal_all(const SessionMap& sessions) {
    std::map<std::string, std::string> sealed;
    for (const auto& [id, session] : sessions) {
      LV_ASSIGN(std::string text, seal(canonical_json(session)));
      sealed.emplace(id, std::move(text));
    }
    return sealed;
  }

 private:
  std::optional<Key> key_;
};

struct Rebuilt {
  SessionMap sessions;
  std::optional<std::string> active_id;
};

// Fills an empty session table from the snapshot and the legacy file. Nothing that goes wrong
// is reported; the merged cases are handed back even when they could not be written, so that
// the load never answers null while the only copy of a workspace sits in those sources.
Rebuilt rebuild_session_table() {
  Rebuilt r;
  auto stored_active = get_active_session_id();
  if (stored_active) r.active_id = *stored_active;
  auto take_source = [&](const std::string& text) {
    std::optional<Json> value = parse_quietly(text);
    if (!value) return;
    merge_session_maps(r.sessions, sessions_of(*value));
    if (!r.active_id) r.active_id = active_id_of(*value);
  };
  if (auto snapshot = load_snapshot(); snapshot && *snapshot) {
    if (auto plain = decrypt_bytes(**snapshot))
      if (auto text = utf8_text(std::move(plain).value())) take_source(*text);
  }
  if (auto legacy = read_legacy_vault_plain(); legacy && *legacy) take_source(**legacy);
  if (auto rows = list_session_rows_any_order()) {
    for (const SessionRow& row : *rows)
      if (auto value = read_row(row.payload)) merge_session_maps(r.sessions, {{row.id, *value}});
  }
  if (r.sessions.empty()) return r;
  auto sealed = Sealer().seal_all(r.sessions);
  if (!sealed) return r;
  if (!replace_all_sessions(*sealed, r.active_id)) return r;
  (void)sync_snapshot(workspace_text(r.sessions, r.active_id));
  return r;
}

Json load_answer(SessionMap sessions, const std::optional<std::string>& active_id) {
  Json out = Json::object();
  out["activeSessionId"] = active_id ? Json(*active_id) : Json(nullptr);
  Json map = Json::object();
  for (auto& [id, session] : sessions) map[id] = std::move(session);
  out["sessions"] = std::move(map);
  return out;
}

// The sessions and active id of a payload to save, read in one pass; text the fast reader leaves
// alone is read whole, which also gives the reader's own messages. The scan steps over texts
// noted earlier: it runs under the noted texts' lock, and copies what it takes from them.
Result<WorkspaceParts> read_workspace_to_save(std::string_view payload) {
  std::optional<WorkspaceParts> scanned;
  {
    NotedTexts& texts = noted_texts();
    std::lock_guard lock(texts.mutex);
    const KnownSessions known = [&texts](const std::string& id) -> std::optional<KnownSession> {
      auto it = texts.by_name.find(id);
      if (it == texts.by_name.end() || it->second.source.empty()) return std::nullopt;
      return KnownSession{it->second.source, it->second.plain};
    };
    scanned = scan_workspace(payload, known);
  }
  if (scanned) return std::move(*scanned);
  LV_ASSIGN(Json value, parse_json_strict(payload));
  const Json* sessions = session_source(value);
  if (!sessions) return fail("Invalid workspace payload");
  WorkspaceParts parts;
  for (const auto& [id, session] : sessions->items()) parts.sessions.emplace_back(id, canonical_json(session));
  parts.active_id = active_id_of(value);
  return parts;
}

// The handed workspace, read strictly: a text that is not a workspace fails the import, so that
// the page keeps its copy instead of dropping what nothing took.
Result<SessionMap> read_handed_sessions(std::string_view sessions_json) {
  LV_ASSIGN(Json value, parse_json_strict(sessions_json));
  const Json* sessions = session_source(value);
  if (!sessions) return fail("Invalid workspace payload");
  if (sessions == &value && value.contains("sessions")) return fail("Invalid workspace payload");
  SessionMap out;
  for (const auto& [id, session] : sessions->items()) {
    if (!session.is_object()) return fail("Invalid workspace payload");
    out.emplace(id, session);
  }
  return out;
}

// On the kept connection, under its lock, like every other writer of the workspace.
Status import_sessions(SessionDb& db, const std::string& sessions_json) {
  LV_ASSIGN(SessionMap merged, read_handed_sessions(sessions_json));
  LV_ASSIGN(std::optional<std::string> snapshot, db.load_snapshot());
  if (snapshot) {
    LV_ASSIGN(std::string plain, decrypt_bytes(*snapshot));
    LV_ASSIGN(std::string text, utf8_text(std::move(plain)));
    merge_session_maps(merged, extract_sessions_object(text));
  }
  LV_ASSIGN(std::optional<std::string> legacy, read_legacy_vault_plain());
  if (legacy) merge_session_maps(merged, extract_sessions_object(*legacy));
  const std::optional<std::string> active_id = extract_active_session_id(sessions_json);

  Sealer sealer;
  LV_ASSIGN(auto sealed, sealer.seal_all(merged));
  LV_ASSIGN(std::vector<SessionRow> rows, db.list_session_rows_unordered());
  for (const SessionRow& row : rows) {
    // No key at hand opens it: keep it as it is, whoever's it may be.
    if (!merged.count(row.id) && !read_row(row.payload)) sealed.emplace(row.id, row.payload);
  }
  LV_TRY(db.replace_all_sessions(sealed, active_id));
  LV_ASSIGN(std::string sealed_snapshot, sealer.seal(workspace_text(merged, active_id)));
  return db.save_snapshot(sealed_snapshot);
}

// Legacy account texts: a repeated account key keeps its last entry; a repeated field of a
// record spoils the text.
bool refuse_legacy_duplicate(const std::vector<std::string>& path, const std::string& key) {
  if (path.size() == 1) return key == "user" || key == "passcode";
  if (path.size() == 2 && (path[1] == "user" || path[1].empty()))
    return key == "id" || key == "name" || key == "email" || key == "role" || key == "createdAt";
  return false;
}

struct LegacyAccount {
  AuthUser user;
  std::string passcode;
};

Result<LegacyAccount> read_legacy_account(const Json& value) {
  LV_ASSIGN(RecordView record, RecordView::open(value, "LegacyAccount", {"user", "passcode"},
                                                RecordView::Form::ObjectOrArray));
  if (value.is_array() && value.size() != 2)
    return fail("invalid length " + std::to_string(value.size()) +
                ", expected struct LegacyAccount with 2 elements");
  const Json* user = record.find("user");
  if (!user) return fail("missing field `user`");
  LegacyAccount out;
  LV_ASSIGN(out.user, read_auth_user(*user, "LegacyUser", RecordView::Form::ObjectOrArray));
  LV_ASSIGN(out.passcode, record.string("passcode"));
  return out;
}

Status import_accounts(const std::string& accounts_json) {
  LV_ASSIGN(Json root, parse_json_strict(accounts_json, refuse_legacy_duplicate));
  if (!root.is_object()) return fail("invalid type: " + describe_json(root) + ", expected a map");
  std::map<std::string, LegacyAccount> handed;
  for (const auto& [key, entry] : root.items()) {
    LV_ASSIGN(LegacyAccount account, read_legacy_account(entry));
    handed.emplace(key, std::move(account));
  }
  LV_ASSIGN(AuthFile file, load_auth_file());
  for (auto& [key, account] : handed) {
    if (file.accounts.count(key)) continue;  // compared exactly as handed
    LV_ASSIGN(std::string phc, hash_passcode(account.passcode));
    file.accounts.emplace(key, StoredAccount{std::move(account.user), std::move(phc)});
  }
  return save_auth_file(file);
}

Status save_with(SessionDb& db, std::string_view payload, WorkspaceParts& parts, std::uint64_t generation) {
  std::map<std::string_view, std::size_t> to_save;  // id -> index in parts.sessions
  for (std::size_t i = 0; i < parts.sessions.size(); ++i) to_save.emplace(parts.sessions[i].first, i);
  auto source_of = [&](std::size_t i) {
    return i < parts.raw_sessions.size() ? std::string(parts.raw_sessions[i]) : std::string();
  };
  std::set<std::string> unchanged, readable_to_delete;
  LV_TRY(db.visit_session_rows([&](std::string_view id_view, std::string_view stored) {
    std::string id(id_view);
    auto saving = to_save.find(id);
    // A row that already holds this very text needs no rewrite: no answer depends on an
    // unchanged row's write time, and a large workspace then saves in time with its changes.
    // Only rows the keys at hand can read are removed; the rest may be another key's cases.
    bool same = false, readable = false;
    const bool noted = with_noted_plaintext(id, stored, [&](std::string_view plain) {
      if (saving != to_save.end()) same = plain == parts.sessions[saving->second].second;
      else readable = parse_quietly(plain).has_value();
    });
    if (noted) {
      if (saving != to_save.end()) {
        if (!same) return;
        unchanged.insert(id);
        const std::size_t i = saving->second;
        if (i < parts.raw_sessions.size() && !noted_source_is(id, parts.raw_sessions[i]))
          note_source_text(generation, id, source_of(i));
      } else if (readable) {
        readable_to_delete.insert(id);
      }
      return;
    }
    auto text = try_decrypt_payload(stored);
    if (!text) return;
    if (saving != to_save.end()) {
      // Equal to a canonical text, it is UTF-8 and JSON, so readable.
      if (*text != parts.sessions[saving->second].second) return;
      unchanged.insert(id);
      note_sealed_text(generation, id, std::string(stored), std::move(*text), source_of(saving->second));
    } else if (parse_quietly(*text)) {
      readable_to_delete.insert(id);
    }
  }));

  Sealer sealer;
  for (std::size_t i = 0; i < parts.sessions.size(); ++i) {  // ascending ids
    auto& [id, text] = parts.sessions[i];
    if (unchanged.count(id)) continue;
    LV_ASSIGN(std::string sealed, sealer.seal(text));
    LV_TRY(db.upsert_session(id, sealed));
    // A fact about the sealed text, true whether or not this transaction commits.
    note_sealed_text(generation, id, std::move(sealed), std::move(text), source_of(i));
  }
  for (const std::string& id : readable_to_delete) LV_TRY(db.delete_session(id));
  LV_TRY(db.set_active_session_id(parts.active_id));
  LV_ASSIGN(std::string sealed_snapshot, sealer.seal(payload));
  LV_TRY(db.save_snapshot(sealed_snapshot));
  // Signed out (or in again) while it ran: what it was given belongs to a page that is gone.
  if (noted_generation() != generation) return fail("Vault locked");
  return db.commit();
}

}  // namespace

SessionMap extract_sessions_object(std::string_view workspace_text) {
  auto value = parse_quietly(workspace_text);
  return value ? sessions_of(*value) : SessionMap{};
}

std::optional<std::string> extract_active_session_id(std::string_view workspace_text) {
  auto value = parse_quietly(workspace_text);
  return value ? active_id_of(*value) : std::nullopt;
}

void merge_session_maps(SessionMap& base, const SessionMap& incoming) {
  for (const auto& [id, session] : incoming) {
    auto it = base.find(id);
    if (it == base.end()) {
      base.emplace(id, session);
    } else if (!(updated_at_of(it->second) > updated_at_of(session))) {
      it->second = session;  // equal texts: the copy merged later wins
    }
  }
}

std::string workspace_text(const SessionMap& sessions, const std::optional<std::string>& active_id) {
  return canonical_json(load_answer(sessions, active_id));
}

// The legacy file is read exactly as the encrypted configuration file is.
Result<std::optional<std::string>> read_legacy_vault_plain() {
  LV_ASSIGN(std::filesystem::path dir, lumivane_dir());
  return read_integration_config_raw(dir / "vault.enc");
}

Status sync_snapshot(std::string_view workspace_text) {
  LV_ASSIGN(Key key, sealing_key());
  LV_ASSIGN(std::string sealed, encrypt_with_key(workspace_text, key));
  return save_snapshot(sealed);
}

// Rows, the snapshot and `vault.enc` that the session key already opens are left as they are: a
// fresh seal under the same key protects nothing more, and rewriting a large workspace at every
// sign-in held the sign-in up. Only what another key sealed (the master key of an older data
// directory, a legacy key) is sealed anew. What the rows hold is noted on the way, so that the
// saves that follow need not open them again.
Status migrate_legacy_encryption_to_session_key() {
  const std::uint64_t generation = noted_generation();
  const std::optional<Key> session_key = session_data_key();
  if (!session_key) return {};
  LV_TRY(with_kept_connection([&](SessionDb& db) -> Status {
    // Whether the snapshot, a whole workspace long, is already under the session key is found out
    // beside the rows.
    LV_ASSIGN(std::optional<std::string> snapshot, db.load_snapshot());
    auto snapshot_is_current = run_beside([&] {
      if (!snapshot) return true;
      auto plain = decrypt_with_key(*snapshot, *session_key);
      if (!plain) return false;
      wipe(*plain);
      return true;
    });
    Sealer sealer;
    std::vector<SessionRow> resealed;
    Status sealing;
    LV_TRY(db.visit_session_rows([&](std::string_view id_view, std::string_view stored) {
      if (!sealing.ok()) return;
      std::string id(id_view);
      if (auto plain = decrypt_with_key(stored, *session_key)) {
        note_sealed_text(generation, id, std::string(stored), std::move(plain).value());
        return;
      }
      auto plain = try_decrypt_payload(stored);
      if (!plain) return;
      auto sealed = sealer.seal(*plain);
      if (!sealed) {
        sealing = std::move(sealed).take_error();
        return;
      }
      note_sealed_text(generation, id, *sealed, std::move(*plain));
      resealed.push_back({std::move(id), std::move(sealed).value()});
    }));
    LV_TRY(sealing);
    // One transaction: should a write fail, every row keeps its earlier seal, which still opens.
    if (!resealed.empty()) {
      LV_TRY(db.begin_immediate());
      for (const SessionRow& row : resealed) {
        if (Status st = db.upsert_session(row.id, row.payload); !st) {
          db.rollback();
          return st;
        }
      }
      if (Status st = db.commit(); !st) {
        db.rollback();
        return st;
      }
    }
    if (!snapshot_is_current.get())
      if (auto text = open_row_text(*snapshot))
        if (auto sealed = sealer.seal(*text)) (void)db.save_snapshot(*sealed);
    return {};
  }));
  LV_ASSIGN(std::filesystem::path dir, lumivane_dir());
  const auto vault = dir / "vault.enc";
  if (path_exists(vault)) {
    LV_ASSIGN(std::string text, read_text_file(vault));
    auto envelope = read_envelope(text);
    if (envelope && envelope->version > 1 && !decrypt_with_key(envelope->payload, *session_key))
      if (auto plain = try_decrypt_payload(envelope->payload))
        (void)write_encrypted_file(vault, *plain);
  }
  return {};
}

namespace {

Result<Json> load_with(SessionDb& db, std::uint64_t generation) {
  SessionMap kept;
  bool any_row = false;
  auto keep_readable = [&](std::string_view id_view, std::string_view payload) {
    any_row = true;
    std::string id(id_view);
    std::optional<Json> noted_value;
    if (with_noted_plaintext(id, payload, [&](std::string_view plain) { noted_value = parse_quietly(plain); })) {
      if (noted_value) kept.emplace(std::move(id), std::move(*noted_value));
      return;
    }
    auto text = try_decrypt_payload(payload);
    if (!text) return;
    if (auto value = parse_quietly(*text)) {
      kept.emplace(id, std::move(*value));
      note_sealed_text(generation, id, std::string(payload), std::move(*text));
    }
  };
  LV_TRY(db.visit_session_rows(keep_readable));
  if (!any_row) {
    Rebuilt rebuilt = rebuild_session_table();
    LV_TRY(db.visit_session_rows(keep_readable));
    if (!any_row) {
      if (rebuilt.sessions.empty()) return Json(nullptr);
      return load_answer(std::move(rebuilt.sessions), rebuilt.active_id);
    }
  }
  if (kept.empty()) return Json(nullptr);
  LV_ASSIGN(std::optional<std::string> active_id, db.get_active_session_id());
  return load_answer(std::move(kept), active_id);
}

}  // namespace

Result<Json> secure_vault_load() {
  const std::uint64_t generation = noted_generation();
  LV_TRY(require_unlocked());
  LV_ASSIGN(Json loaded, with_kept_connection([&](SessionDb& db) { return load_with(db, generation); }));
  // Signed out (or in again) while it ran: the rows it could not open then are not missing cases.
  if (noted_generation() != generation) return fail("Vault locked");
  return loaded;
}


namespace {

// The newest save committed in this process. Only one program holds the workspace, and it lets
// every accepted save finish before it ends, so no earlier process's save can still arrive.
struct CommittedOrder {
  std::mutex mutex;
  std::optional<SaveOrder> newest;
};

CommittedOrder& committed_order() {
  static auto* order = new CommittedOrder;
  return *order;
}

}  // namespace

// One connection and one transaction: every change of a save is committed, and flushed to disk,
// together, or none is. A stored row is recognised as unchanged without opening it when its
// sealed text is one this process sealed or opened (noted with its plaintext); other rows are
// opened and compared. A case the page sends as the very text it sent last time is not even
// read again (noted too).
Status secure_vault_save(std::string_view payload, std::optional<SaveOrder> order) {
  const std::uint64_t generation = noted_generation();
  LV_TRY(require_unlocked());
  LV_ASSIGN(WorkspaceParts parts, read_workspace_to_save(payload));
  return with_kept_connection([&](SessionDb& db) -> Status {
    LV_TRY(db.begin_immediate());
    // Checked inside the transaction and held until it ends: a save that waited for the database
    // (or for the connection) behind a newer one finds that one committed, and goes no further.
    auto& committed = committed_order();
    std::lock_guard lock(committed.mutex);
    if (order && committed.newest && *order < *committed.newest) {
      db.rollback();
      return fail(kSaveOvertakenText);
    }
    Status st = save_with(db, payload, parts, generation);
    if (!st) {
      db.rollback();
      return st;
    }
    if (order) committed.newest = *order;
    return st;
  });
}

Status secure_migrate_legacy(const std::optional<std::string>& sessions_json,
                             const std::optional<std::string>& accounts_json) {
  LV_TRY(require_unlocked());
  if (sessions_json && !trim_white_space(*sessions_json).empty() && *sessions_json != "{}")
    LV_TRY(with_kept_connection([&](SessionDb& db) { return import_sessions(db, *sessions_json); }));
  if (accounts_json && !trim_white_space(*accounts_json).empty())
    LV_TRY(import_accounts(*accounts_json));
  return {};
}

}  // namespace lumivane
