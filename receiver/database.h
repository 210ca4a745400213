// The stock-take database: one SQLite file with the transfers that reached
// the PC and their readings (the schema, its version and example queries are
// in docs/database.md). Every change is one transaction, committed to disk
// before it counts (WAL, synchronous FULL): a transfer is either in the file
// with all its readings or not at all, whatever happens to the process.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/decimal.h"
#include "receiver/readings.h"

struct sqlite3;
struct sqlite3_stmt;

namespace receiver {

inline constexpr int kSchemaVersion = 1;
inline constexpr int32_t kApplicationId = 0x56454C4D;  // "VELM"

struct Transfer {
  int64_t id = 0;
  std::string label;
  std::string receivedAt;  // UTC, ISO 8601: 2026-12-22T09:15:03Z
  std::string method;      // "frame" or "raw"
  std::string line;        // the serial line it came on
  uint64_t bytes = 0, records = 0;
  std::string total;       // exact sum of the quantities
  std::string sha256;      // of the data as it came
  // The first earlier transfer with the same content under another label
  // (0: none): the same readings sent again from another cradle, or a real
  // second count. Found from the content hashes, so it stays true after a
  // drop; not stored.
  int64_t sameAs = 0;
  std::string sameAsLabel;
};

// A prepared statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return stmt_ != nullptr; }
  Statement& Bind(int i, const std::string& text);
  Statement& Bind(int i, int64_t v);
  Statement& BindNull(int i);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  void Reset();
  int64_t Int(int column) const;
  bool IsNull(int column) const;
  std::string Text(int column) const;
  // The text of `column` without a copy, valid until the next Step or Reset.
  std::string_view View(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class StockDatabase {
 public:
  // Create: makes the file and its schema when missing. Existing: the file
  // must already be a stock-take database. ReadOnly: as Existing, opened
  // read-only (SQLITE_OPEN_READONLY and query_only): nothing done through
  // it can change the file, and it reads beside a writer in another process
  // (WAL: readers never block the writer, nor the writer them).
  enum class Mode { Create, Existing, ReadOnly };
  static std::unique_ptr<StockDatabase> Open(const std::string& path, Mode mode,
                                             std::string* error);
  ~StockDatabase();
  const std::string& Path() const { return path_; }
  sqlite3* Handle() const { return db_; }

  // One transfer being recorded: readings go in with Add, and nothing of it
  // is in the file until Commit. Dropped without Commit, it leaves no trace.
  class Recording {
   public:
    ~Recording();
    bool Add(const Reading& reading);
    bool Commit(Transfer* recorded, std::string* error);
    // The first reading whose quantity is not a decimal number (left out
    // of the total), for the note; empty when there is none.
    const std::string& FirstNotNumber() const { return firstNotNumber_; }
    const std::string& Error() const { return error_; }

   private:
    friend class StockDatabase;
    explicit Recording(StockDatabase& db);
    StockDatabase& db_;
    Transfer transfer_;
    std::unique_ptr<Statement> insert_;
    uint64_t records_ = 0;
    std::string firstNotNumber_;
    Decimal total_;
    bool open_ = false;
    std::string error_;
  };

  // Starts recording `t` (id, records, total and sameAs are filled in at
  // Commit; receivedAt is now when empty). When the same content was
  // recorded before under the same label, returns nullptr with *earlier set
  // and no error. nullptr with *error set when the database refuses.
  std::unique_ptr<Recording> Begin(const Transfer& t, std::optional<Transfer>* earlier,
                                   std::string* error);

  // Every transfer, oldest first, with sameAs.
  bool Transfers(std::vector<Transfer>* out, std::string* error);
  // Removes a transfer and its readings; false with *error when there is no
  // such transfer or the database refuses.
  bool Drop(int64_t id, Transfer* dropped, std::string* error);
  // PRAGMA integrity_check: "ok" or what is wrong.
  std::string IntegrityCheck();

  // "cannot record in FILE: <SQLite's message>".
  std::string Failure(const std::string& what) const;
  bool Exec(const char* sql, std::string* error);

 private:
  StockDatabase() = default;
  bool Prepare(Mode mode, std::string* error);
  bool UseWal(std::string* error);
  std::string path_;
  sqlite3* db_ = nullptr;
};

// The current time as stored in receivedAt.
std::string UtcNow();
// receivedAt as local time, "2026-12-22 10:15:03", for people.
std::string LocalTime(const std::string& utc);

}  // namespace receiver
