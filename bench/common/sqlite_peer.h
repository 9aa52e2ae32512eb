// SQLite as the peer of the loan files: the same rows in a table with an
// index on the borrower, every return code checked. Any failure stops the
// benchmark with SQLite's message, so no figure is ever taken from a failed
// call.
//
// The table: rec (the record number, the rowid), borrow, tape and comment
// stored as the loan files hold them (30, 10 and 30 characters padded with
// spaces) and a 5-byte blob standing for the slot header, so that a row is
// 75 bytes as a slot is. The index orders by borrow with ASCII case folded
// (COLLATE NOCASE) and then by rowid, which is the loan key's order for the
// borrowers of the benchmarks (letters, digits and spaces only).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "bench_util.h"
#include "loans.h"

namespace bench {

class SqlStmt;

class SqlDb {
public:
    SqlDb() = default;
    explicit SqlDb(const std::string& path) { open(path); }
    ~SqlDb() { close(); }
    SqlDb(const SqlDb&) = delete;
    SqlDb& operator=(const SqlDb&) = delete;

    void open(const std::string& path) {
        close();
        path_ = path;
        const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            const std::string msg = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            die("SQLite cannot open %s: %s (code %d)", path.c_str(), msg.c_str(), rc);
        }
        check(sqlite3_extended_result_codes(db_, 1), "extended result codes");
    }
    void close() {
        if (db_ == nullptr) return;
        const int rc = sqlite3_close(db_);
        if (rc != SQLITE_OK) die("SQLite cannot close %s: %s (code %d)", path_.c_str(), sqlite3_errmsg(db_), rc);
        db_ = nullptr;
    }
    bool is_open() const { return db_ != nullptr; }
    sqlite3* handle() { return db_; }
    const std::string& path() const { return path_; }

    void check(int rc, const char* what) const {
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
            die("SQLite failed (%s) on %s: %s (code %d)", what, path_.c_str(), sqlite3_errmsg(db_), rc);
    }
    // Runs statements that return no rows the caller needs.
    void exec(const char* sql) {
        char* err = nullptr;
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            const std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
            sqlite3_free(err);
            die("SQLite failed on %s: %s: %s (code %d)", path_.c_str(), sql, msg.c_str(), rc);
        }
    }
    // The single text value of a one-row query.
    std::string text_of(const char* sql);
    int64_t int_of(const char* sql);

    // The settings of the peer: WAL and synchronous=FULL, so a committed
    // transaction is on the disk as a committed loan operation is.
    void set_durable() {
        if (text_of("PRAGMA journal_mode=WAL") != "wal") die("SQLite did not switch %s to WAL", path_.c_str());
        exec("PRAGMA synchronous=FULL");
    }
    void create_schema() {
        exec(
            "CREATE TABLE IF NOT EXISTS loans(rec INTEGER PRIMARY KEY, borrow TEXT NOT NULL, tape TEXT NOT NULL, "
            "comment TEXT NOT NULL, slot BLOB NOT NULL)");
        exec("CREATE INDEX IF NOT EXISTS loans_borrow ON loans(borrow COLLATE NOCASE)");
    }
    // Stops unless the query's plan searches the borrower index without a
    // sort of its own.
    void expect_index_plan(const char* sql);

private:
    sqlite3* db_ = nullptr;
    std::string path_;
};

class SqlStmt {
public:
    SqlStmt(SqlDb& db, const char* sql) : db_(db), sql_(sql) {
        db_.check(sqlite3_prepare_v2(db_.handle(), sql, -1, &st_, nullptr), sql);
    }
    ~SqlStmt() {
        if (st_ != nullptr) sqlite3_finalize(st_);
    }
    SqlStmt(const SqlStmt&) = delete;
    SqlStmt& operator=(const SqlStmt&) = delete;

    void bind_text(int i, const std::string& s) {
        db_.check(sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT), sql_);
    }
    void bind_int(int i, int64_t v) { db_.check(sqlite3_bind_int64(st_, i, v), sql_); }
    void bind_blob(int i, const void* p, int n) { db_.check(sqlite3_bind_blob(st_, i, p, n, SQLITE_TRANSIENT), sql_); }
    // One step: true with a row, false when done.
    bool step() {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        db_.check(rc, sql_);
        return false;
    }
    // Steps to the end of a statement that returns no rows.
    void run() {
        while (step()) {
        }
        reset();
    }
    void reset() {
        db_.check(sqlite3_reset(st_), sql_);
        db_.check(sqlite3_clear_bindings(st_), sql_);
    }
    int64_t int_at(int col) { return sqlite3_column_int64(st_, col); }
    std::string text_at(int col) {
        const unsigned char* t = sqlite3_column_text(st_, col);
        return t != nullptr ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(st_, col))
                            : std::string();
    }
    // Touches a text column as a reader of the row would.
    const unsigned char* text_ptr(int col) { return sqlite3_column_text(st_, col); }

private:
    SqlDb& db_;
    const char* sql_;
    sqlite3_stmt* st_ = nullptr;
};

inline std::string SqlDb::text_of(const char* sql) {
    SqlStmt st(*this, sql);
    if (!st.step()) die("SQLite gave no row for %s", sql);
    return st.text_at(0);
}

inline int64_t SqlDb::int_of(const char* sql) {
    SqlStmt st(*this, sql);
    if (!st.step()) die("SQLite gave no row for %s", sql);
    return st.int_at(0);
}

inline void SqlDb::expect_index_plan(const char* sql) {
    const std::string q = std::string("EXPLAIN QUERY PLAN ") + sql;
    SqlStmt st(*this, q.c_str());
    std::string plan;
    while (st.step()) plan += st.text_at(3) + "; ";
    if (plan.find("USING INDEX loans_borrow") == std::string::npos &&
        plan.find("USING COVERING INDEX loans_borrow") == std::string::npos)
        die("SQLite does not use the borrower index for %s (plan: %s)", sql, plan.c_str());
    if (plan.find("TEMP B-TREE") != std::string::npos)
        die("SQLite sorts for %s instead of reading the index in order (plan: %s)", sql, plan.c_str());
}

// The statements of the peer.
constexpr const char* kSqlInsert = "INSERT INTO loans(rec, borrow, tape, comment, slot) VALUES(?1, ?2, ?3, ?4, ?5)";
constexpr const char* kSqlUpdateBorrow = "UPDATE loans SET borrow = ?2 WHERE rec = ?1";
constexpr const char* kSqlDelete = "DELETE FROM loans WHERE rec = ?1";
// Sixteen rows from the first whose borrower is at least ?1.
constexpr const char* kSqlPageAt =
    "SELECT rec, borrow, tape, comment FROM loans WHERE borrow >= ?1 COLLATE NOCASE "
    "ORDER BY borrow COLLATE NOCASE, rec LIMIT 16";
// The sixteen rows after the row (?1, ?2): the next page.
constexpr const char* kSqlPageAfter =
    "SELECT rec, borrow, tape, comment FROM loans WHERE borrow >= ?1 COLLATE NOCASE "
    "AND (borrow > ?1 COLLATE NOCASE OR rec > ?2) ORDER BY borrow COLLATE NOCASE, rec LIMIT 16";
// The first sixteen rows.
constexpr const char* kSqlFirstPage =
    "SELECT rec, borrow, tape, comment FROM loans ORDER BY borrow COLLATE NOCASE, rec LIMIT 16";

// Binds one loan to kSqlInsert (the timed benchmarks run it apart).
inline void sql_bind_insert(SqlStmt& st, int64_t rec, const std::string& borrow, const std::string& tape,
                            const std::string& comment) {
    static const unsigned char kSlot[kSlotHeaderWidth] = {1, 0, 0, 0, 0};
    st.bind_int(1, rec);
    st.bind_text(2, padded(borrow, kBorrowWidth));
    st.bind_text(3, padded(tape, kTapeWidth));
    st.bind_text(4, padded(comment, kCommentWidth));
    st.bind_blob(5, kSlot, static_cast<int>(sizeof kSlot));
}

// Binds one loan to kSqlInsert and runs it.
inline void sql_insert(SqlStmt& st, int64_t rec, const std::string& borrow, const std::string& tape,
                       const std::string& comment) {
    sql_bind_insert(st, rec, borrow, tape, comment);
    st.run();
}

}  // namespace bench
