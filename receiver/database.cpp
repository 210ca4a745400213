/*
 * Keeps transfers and their readings in an SQLite file. Open connects and has Prepare create or
 * recognise the file and set up the connection; no database is handed out unless both succeed.
 * Begin takes the write lock and returns a Recording, which stores readings through Add and makes
 * them permanent in Commit; one destroyed before that rolls everything back. Statement finalises
 * its prepared statement at the end of its scope, so the scopes here also decide when a read ends.
 */
#include "receiver/database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace receiver {

namespace {

// How long a change waits for another program's to end.
constexpr auto kBusyTimeout = std::chrono::milliseconds(10000);

// Version 1 of the schema (docs/database.md explains every column).
constexpr const char* kSchema = R"sql(
CREATE TABLE transfers (
  id          INTEGER PRIMARY KEY,
  label       TEXT NOT NULL,
  received_at TEXT NOT NULL,
  method      TEXT NOT NULL CHECK (method IN ('frame', 'raw')),
  line        TEXT NOT NULL,
  bytes       INTEGER NOT NULL,
  records     INTEGER NOT NULL,
  total       TEXT NOT NULL,
  sha256      TEXT NOT NULL,
  UNIQUE (label, sha256)
);
CREATE TABLE readings (
  transfer_id    INTEGER NOT NULL REFERENCES transfers(id) ON DELETE CASCADE,
  seq            INTEGER NOT NULL,
  code           TEXT NOT NULL,
  quantity       TEXT NOT NULL,
  quantity_micro INTEGER,
  PRIMARY KEY (transfer_id, seq)
) WITHOUT ROWID;
)sql";

}  // namespace

// ---- statements

Statement::Statement(sqlite3* db, const char* sql) {
  // SQL that does not compile leaves stmt_ null, and Step then answers SQLITE_MISUSE, so a caller
  // that checks only Step still sees the failure.
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
}
Statement::~Statement() { sqlite3_finalize(stmt_); }
Statement& Statement::Bind(int i, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the string may be gone before Step runs.
  // An empty string is bound as empty text, not as NULL.
  sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::Bind(int i, int64_t v) {
  sqlite3_bind_int64(stmt_, i, v);
  return *this;
}
Statement& Statement::BindNull(int i) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}
int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
void Statement::Reset() {
  sqlite3_reset(stmt_);
  // A reset alone keeps the bound values, and the next run would reuse any that is not bound
  // again.
  sqlite3_clear_bindings(stmt_);
}
int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
// The text is asked for before its length, so that the length counts the bytes of that same UTF-8
// form. NULL comes back as an empty string; IsNull tells the two apart.
std::string Statement::Text(int column) const {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}

// Points into SQLite's memory without a copy, so the view must not be used after the next Step or
// Reset, or after the Statement ends.
std::string_view Statement::View(int column) const {
  const unsigned char* t = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return t ? std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string_view();
}

// ---- time

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  ::gmtime_r(&now, &t);
  char s[32];
  std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%SZ", &t);
  return s;
}

// Text that is not in the form UtcNow writes comes back unchanged.
std::string LocalTime(const std::string& utc) {
  std::tm t{};
  if (!::strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t)) return utc;
  // timegm takes the fields as UTC, where mktime would take them as local time. In a zone two
  // hours ahead, 10:00:00 is shown as 12:00:00.
  std::time_t when = ::timegm(&t);
  std::tm local{};
  ::localtime_r(&when, &local);
  char s[32];
  std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S", &local);
  return s;
}

// ---- the database

std::string StockDatabase::Failure(const std::string& what) const {
  // SQLite leaves db_ null when it has no memory for a connection; otherwise even a failed open
  // gives one that holds the message.
  return what + " " + path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
}

// Runs the statements in turn and stops at the first that fails, so a COMMIT at the end of a list
// runs only after all the others succeeded. A null error drops the message, which lets a rollback
// leave an earlier one in place.
bool StockDatabase::Exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  if (error) *error = path_ + ": " + (message ? message : sqlite3_errmsg(db_));
  sqlite3_free(message);
  return false;
}

std::unique_ptr<StockDatabase> StockDatabase::Open(const std::string& path, Mode mode,
                                                   std::string* error) {
  std::unique_ptr<StockDatabase> d(new StockDatabase);
  d->path_ = path;
  struct stat st{};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && mode != Mode::Create) {
    *error = "there is no database " + path + " (frame, raw and serve with --db make one)";
    return nullptr;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    *error = path + " is a directory";
    return nullptr;
  }
  // With NOMUTEX SQLite does not guard the connection itself, so two threads must not use it at
  // once.
  int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX |
              (mode == Mode::Create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &d->db_, flags, nullptr) != SQLITE_OK) {
    *error = d->Failure("cannot open the database");
    return nullptr;
  }
  // Result codes now carry detail in their upper bits, which is why comparisons with basic codes
  // such as SQLITE_BUSY mask with 0xff first.
  sqlite3_extended_result_codes(d->db_, 1);
  sqlite3_busy_timeout(d->db_, static_cast<int>(kBusyTimeout.count()));
  // SQLite opens a file without reading its content, so one that is no database is found out only
  // here.
  if (!d->Prepare(mode, error)) return nullptr;
  return d;
}

namespace {

// What makes a file a stock-take database, read in one statement, so at one
// instant: a file another program is making is seen before or after.
struct Marks {
  int64_t application = 0, version = 0, objects = 0;
  // A file with tables but no marks is not empty: Prepare refuses it at the application check
  // instead of adding the schema to it.
  bool Empty() const { return application == 0 && version == 0 && objects == 0; }
};

bool ReadMarks(sqlite3* db, Marks* m) {
  Statement s(db,
              "SELECT (SELECT application_id FROM pragma_application_id), "
              "(SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_schema)");
  if (!s.Ok() || s.Step() != SQLITE_ROW) return false;
  *m = {s.Int(0), s.Int(1), s.Int(2)};
  return true;
}

}  // namespace

bool StockDatabase::Prepare(Mode mode, std::string* error) {
  Marks m;
  if (!ReadMarks(db_, &m)) {
    *error = (sqlite3_errcode(db_) & 0xff) == SQLITE_NOTADB ? path_ + " is not a velmo-receive stock-take database"
                                                            : Failure("cannot open the database");
    return false;
  }
  if (m.Empty()) {
    if (mode != Mode::Create) {
      *error = path_ + " holds no stock-take yet";
      return false;
    }
    // A new file: the schema, in one transaction that looks again, so that
    // of two programs that found the file empty at once one makes it and the
    // other uses it.
    if (!Exec("BEGIN IMMEDIATE", error)) {
      *error = "cannot create the database " + *error;
      return false;
    }
    // The write lock is held from here, so no other program can change these marks before the
    // COMMIT.
    if (!ReadMarks(db_, &m)) {
      *error = Failure("cannot create the database");
      Exec("ROLLBACK", nullptr);
      return false;
    }
    if (m.Empty()) {
      std::string sql = std::string(kSchema) + "PRAGMA application_id = " + std::to_string(kApplicationId) +
                        "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + "; COMMIT;";
      if (!Exec(sql.c_str(), error)) {
        Exec("ROLLBACK", nullptr);
        *error = "cannot create the database " + *error;
        return false;
      }
      m = {kApplicationId, kSchemaVersion, 2};
    } else {
      // The other program's marks are in m by now and go through the same checks below.
      Exec("ROLLBACK", nullptr);
    }
  }
  if (m.application != kApplicationId) {
    *error = path_ + " is not a velmo-receive stock-take database";
    return false;
  }
  if (m.version != kSchemaVersion) {
    *error = path_ + " has schema version " + std::to_string(m.version) + "; this velmo-receive knows version " +
             std::to_string(kSchemaVersion);
    return false;
  }
  if (mode == Mode::ReadOnly) return Exec("PRAGMA query_only = ON", error);
  // These two settings belong to the connection, not the file, so each opening for writing makes
  // them. Drop relies on foreign_keys to delete a transfer's readings with it. SQLite ignores that
  // setting inside a transaction, so it has to come after the one above has ended.
  return UseWal(error) && Exec("PRAGMA synchronous = FULL; PRAGMA foreign_keys = ON;", error);
}

// Write-ahead logging, kept in the file once set: readers never wait for a
// writer, nor a writer for readers. Setting it needs the file to itself for a
// moment, and SQLite says "busy" at once instead of waiting when another
// program has it open: tried again until the busy timeout.
bool StockDatabase::UseWal(std::string* error) {
  const auto limit = std::chrono::steady_clock::now() + kBusyTimeout;
  for (;;) {
    {
      Statement s(db_, "PRAGMA journal_mode = WAL");
      const int rc = s.Step();
      // SQLite answers with the mode now in force. A row naming another mode means the change was
      // not made; as that is no busy code, it fails at once below.
      if (rc == SQLITE_ROW && s.Text(0) == "wal") return true;
      if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) {
        *error = Failure("cannot open the database");
        return false;
      }
    }
    if (std::chrono::steady_clock::now() >= limit) {
      *error = Failure("cannot open the database") + " (another program holds it)";
      return false;
    }
    // The statement has ended with its scope, so it is not kept open during the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

StockDatabase::~StockDatabase() { sqlite3_close_v2(db_); }

// Gives "ok" for a sound file, otherwise SQLite's findings joined by "; ", or the connection's
// error message when the check returns no row.
std::string StockDatabase::IntegrityCheck() {
  Statement s(db_, "PRAGMA integrity_check");
  std::string all;
  while (s.Step() == SQLITE_ROW) {
    if (!all.empty()) all += "; ";
    all += s.Text(0);
  }
  return all.empty() ? sqlite3_errmsg(db_) : all;
}

namespace {

// Columns are read by position, so the numbers must follow the order of kTransferColumns. The
// sameAs fields are left to the caller.
Transfer TransferOf(const Statement& s) {
  Transfer t;
  t.id = s.Int(0);
  t.label = s.Text(1);
  t.receivedAt = s.Text(2);
  t.method = s.Text(3);
  t.line = s.Text(4);
  t.bytes = static_cast<uint64_t>(s.Int(5));
  t.records = static_cast<uint64_t>(s.Int(6));
  t.total = s.Text(7);
  t.sha256 = s.Text(8);
  return t;
}

constexpr const char* kTransferColumns =
    "id, label, received_at, method, line, bytes, records, total, sha256";

// The first earlier transfer with the same content under another label.
constexpr const char* kSameAs =
    "SELECT e.id, e.label FROM transfers e WHERE e.sha256 = ?1 AND e.label <> ?2 AND e.id < ?3 "
    "ORDER BY e.id LIMIT 1";

}  // namespace

// A null result has two meanings: with *earlier set, this label and content are already recorded
// and *error is untouched; otherwise *error says what failed. BEGIN IMMEDIATE takes the write lock
// before the search, so no other program can add the same transfer between the search and the
// insert.
std::unique_ptr<StockDatabase::Recording> StockDatabase::Begin(const Transfer& t,
                                                               std::optional<Transfer>* earlier,
                                                               std::string* error) {
  earlier->reset();
  if (!Exec("BEGIN IMMEDIATE", nullptr)) {
    *error = Failure("cannot record in");
    return nullptr;
  }
  std::unique_ptr<Recording> r(new Recording(*this));
  r->open_ = true;  // rolled back unless committed
  {
    std::string sql = std::string("SELECT ") + kTransferColumns +
                      " FROM transfers WHERE label = ?1 AND sha256 = ?2";
    Statement same(db_, sql.c_str());
    same.Bind(1, t.label).Bind(2, t.sha256);
    int rc = same.Step();
    if (rc == SQLITE_ROW) {
      *earlier = TransferOf(same);
      return nullptr;  // the Recording's end rolls the transaction back
    }
    if (rc != SQLITE_DONE) {
      *error = Failure("cannot record in");
      return nullptr;
    }
  }
  r->transfer_ = t;
  if (r->transfer_.receivedAt.empty()) r->transfer_.receivedAt = UtcNow();
  // The transfer goes in first because its readings refer to its id. Count and total are known
  // only at the end, so 0 and '0' stand here until Commit replaces them.
  Statement insert(db_,
                   "INSERT INTO transfers (label, received_at, method, line, bytes, records, total, "
                   "sha256) VALUES (?1, ?2, ?3, ?4, ?5, 0, '0', ?6)");
  insert.Bind(1, r->transfer_.label)
      .Bind(2, r->transfer_.receivedAt)
      .Bind(3, r->transfer_.method)
      .Bind(4, r->transfer_.line)
      .Bind(5, static_cast<int64_t>(r->transfer_.bytes))
      .Bind(6, r->transfer_.sha256);
  if (insert.Step() != SQLITE_DONE) {
    *error = Failure("cannot record in");
    return nullptr;
  }
  r->transfer_.id = sqlite3_last_insert_rowid(db_);
  // Compiled once here and run again by Add for each reading.
  r->insert_ = std::make_unique<Statement>(
      db_, "INSERT INTO readings (transfer_id, seq, code, quantity, quantity_micro) "
           "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!r->insert_->Ok()) {
    *error = Failure("cannot record in");
    return nullptr;
  }
  return r;
}

StockDatabase::Recording::Recording(StockDatabase& db) : db_(db) {}

// The insert statement is finalised before the rollback. The rollback needs the connection, so a
// Recording must end before its StockDatabase does.
StockDatabase::Recording::~Recording() {
  insert_.reset();
  if (open_) db_.Exec("ROLLBACK", nullptr);
}

// A quantity that is no number is still stored, with quantity_micro NULL, but left out of the
// total: "2.5", one that Parse refuses and "3" add three rows and 5.5. After a failed insert
// error_ makes later calls and Commit refuse, so a partial transfer is not committed.
bool StockDatabase::Recording::Add(const Reading& reading) {
  if (!error_.empty()) return false;
  ++records_;
  Statement& s = *insert_;
  s.Bind(1, transfer_.id).Bind(2, static_cast<int64_t>(records_)).Bind(3, reading.code).Bind(4, reading.quantity);
  std::optional<Decimal> q = Decimal::Parse(reading.quantity);
  std::optional<int64_t> micro = q ? q->Micro() : std::nullopt;
  if (micro) s.Bind(5, *micro);
  else s.BindNull(5);
  if (q) {
    total_ += *q;
  } else if (firstNotNumber_.empty()) {
    firstNotNumber_ = "record " + std::to_string(records_) + " (code \"" + reading.code +
                      "\", quantity \"" + reading.quantity + "\")";
  }
  int rc = s.Step();
  s.Reset();
  if (rc != SQLITE_DONE) {
    error_ = db_.Failure("cannot record in");
    return false;
  }
  return true;
}

bool StockDatabase::Recording::Commit(Transfer* recorded, std::string* error) {
  if (!error_.empty()) {
    *error = error_;
    return false;
  }
  transfer_.records = records_;
  transfer_.total = total_.Text();
  Statement update(db_.db_, "UPDATE transfers SET records = ?1, total = ?2 WHERE id = ?3");
  update.Bind(1, static_cast<int64_t>(transfer_.records)).Bind(2, transfer_.total).Bind(3, transfer_.id);
  Statement same(db_.db_, kSameAs);
  same.Bind(1, transfer_.sha256).Bind(2, transfer_.label).Bind(3, transfer_.id);
  // A failed update becomes SQLITE_ERROR, so the one test below covers both statements, and COMMIT
  // runs only when both succeeded.
  int found = update.Step() == SQLITE_DONE ? same.Step() : SQLITE_ERROR;
  if (found == SQLITE_ROW) {
    transfer_.sameAs = same.Int(0);
    transfer_.sameAsLabel = same.Text(1);
  }
  // A SELECT that stopped at a row is still reading; this ends it before the COMMIT.
  same.Reset();
  if ((found != SQLITE_ROW && found != SQLITE_DONE) || !db_.Exec("COMMIT", nullptr)) {
    *error = db_.Failure("cannot record in");
    return false;
  }
  // Reached only after a successful COMMIT; after a failed one open_ stays set and the destructor
  // rolls back.
  open_ = false;
  *recorded = transfer_;
  return true;
}

// Appends to *out, which keeps the transfers read so far if a later step fails. The sameAs fields
// are worked out at each listing, not stored: if 1, 2 and 3 have equal content under different
// labels, 2 and 3 both name 1, and once 1 is dropped, 3 names 2.
bool StockDatabase::Transfers(std::vector<Transfer>* out, std::string* error) {
  std::string sql = std::string("SELECT ") + kTransferColumns + " FROM transfers ORDER BY id";
  Statement s(db_, sql.c_str());
  Statement same(db_, kSameAs);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    Transfer t = TransferOf(s);
    same.Bind(1, t.sha256).Bind(2, t.label).Bind(3, t.id);
    if (same.Step() == SQLITE_ROW) {
      t.sameAs = same.Int(0);
      t.sameAsLabel = same.Text(1);
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // turn depends on this.
    same.Reset();
    out->push_back(std::move(t));
  }
  if (rc != SQLITE_DONE) {
    *error = Failure("cannot read");
    return false;
  }
  return true;
}

// The search and the deletion share one write transaction, so *dropped describes the row as it was
// deleted. It may also be filled when the deletion then fails, so it counts only with a true
// result.
bool StockDatabase::Drop(int64_t id, Transfer* dropped, std::string* error) {
  if (!Exec("BEGIN IMMEDIATE", nullptr)) {
    *error = Failure("cannot change");
    return false;
  }
  std::string sql = std::string("SELECT ") + kTransferColumns + " FROM transfers WHERE id = ?1";
  bool found = false;
  {
    Statement s(db_, sql.c_str());
    s.Bind(1, id);
    int rc = s.Step();
    if (rc == SQLITE_ROW) {
      *dropped = TransferOf(s);
      found = true;
    } else if (rc != SQLITE_DONE) {
      *error = Failure("cannot read");
    } else {
      *error = "there is no transfer " + std::to_string(id) + " in " + path_;
    }
  }
  if (found) {
    Statement del(db_, "DELETE FROM transfers WHERE id = ?1");
    del.Bind(1, id);
    if (del.Step() == SQLITE_DONE && Exec("COMMIT", nullptr)) return true;
    *error = Failure("cannot change");
  }
  // Every failure after BEGIN ends here, with *error already set.
  Exec("ROLLBACK", nullptr);
  return false;
}

}  // namespace receiver
