// The model test: long random runs of record operations, each step checked
// against a reference model of the storage (results, record area, end flags,
// counts; every few steps every byte of both files' structure), the
// integrity checker, and SQLite as an independent oracle of key order (the
// folded key value, then the record number). A failing seed prints the
// shortest run found that still fails.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "platform/le.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/data/data_fixture.h"
#include "support/data/data_model.h"

namespace vm::test {
namespace {

enum Kind { kAdd, kPutBorrow, kPutTape, kDel, kGet, kSet, kSetKey, kNext, kPrev, kSkip, kReopen };
const char* const kKindNames[] = {"ADD",          "PUT borrower", "PUT tape", "DELETE", "GET",       "SET",
                                  "SET(key,key)", "NEXT",         "PREVIOUS", "SKIP",   "CLOSE+OPEN"};

struct Op {
    Kind kind;
    std::string text;  // borrower (ADD, PUT borrower, SET(key,key)) or tape
    int32_t n = 0;     // GET record number, SKIP count
};

std::string describe(const Op& op) {
    std::string s = kKindNames[op.kind];
    if (op.kind == kGet || op.kind == kSkip) s += std::string(" ") + std::to_string(op.n);
    if (op.kind == kAdd || op.kind == kPutBorrow || op.kind == kPutTape || op.kind == kSetKey)
        s += " \"" + op.text + "\"";
    return s;
}

// Borrowers: many equal and case-variant ones, blanks, bytes above 0x7F.
std::string borrower(std::mt19937_64& rng) {
    static const char* const pool[] = {"SMITH",  "Smith",     "smith", "JONES", "jones",   "BROWN", "brown",
                                       "O'NEIL", "M\x81LLER", "zed",   "Zed",   "ADAMS",   "",      "   ",
                                       "a",      "A",         "~",     "\xffX", " LEADING"};
    const unsigned r = rng() % 100;
    if (r < 25) return pool[rng() % (sizeof pool / sizeof pool[0])];
    if (r < 30) return "";
    char b[16];
    std::snprintf(b, sizeof b, "%c%03u", (rng() % 2) ? 'x' : 'X', static_cast<unsigned>(rng() % 400));
    return b;
}

std::vector<Op> generate(uint64_t seed, int count) {
    std::mt19937_64 rng(seed);
    std::vector<Op> ops;
    for (int i = 0; i < count; ++i) {
        const bool growing = i < count * 3 / 10;
        const unsigned r = rng() % 100;
        Op op{kNext, "", 0};
        if (r < (growing ? 50u : 16u)) op = {kAdd, borrower(rng), 0};
        else if (r < (growing ? 54u : 24u)) op = {kPutBorrow, borrower(rng), 0};
        else if (r < (growing ? 56u : 29u)) op = {kPutTape, std::string("T") + std::to_string(rng() % 100), 0};
        else if (r < (growing ? 60u : 40u)) op = {kDel, "", 0};
        else if (r < (growing ? 66u : 50u)) op = {kGet, "", static_cast<int32_t>(rng() % 1200)};
        else if (r < (growing ? 68u : 54u)) op = {kSet, "", 0};
        else if (r < (growing ? 72u : 62u)) op = {kSetKey, borrower(rng), 0};
        else if (r < (growing ? 84u : 78u)) op = {kNext, "", 0};
        else if (r < (growing ? 92u : 89u)) op = {kPrev, "", 0};
        else if (r < 99u) {
            const int32_t n =
                (rng() % 10 == 0) ? static_cast<int32_t>(rng() % 3000) - 1500 : static_cast<int32_t>(rng() % 41) - 20;
            op = {kSkip, "", n};
        } else {
            op = {kReopen, "", 0};
        }
        ops.push_back(op);
    }
    return ops;
}

// Long runs of one borrower (in spellings that fold to one value), spanning
// many leaves, with their neighbours in key order just before and after, and
// deletes in the run and at both of its ends.
std::vector<Op> generate_runs(uint64_t seed, int count) {
    std::mt19937_64 rng(seed);
    static const char* const same[] = {"SAME", "Same", "same"};
    auto who = [&]() -> std::string {
        const unsigned r = rng() % 100;
        if (r < 72) return same[rng() % 3];
        if (r < 76) return "";
        if (r < 84) return "SAMD";  // just before the run
        if (r < 92) return "SAMF";  // just after it
        char b[16];
        std::snprintf(b, sizeof b, "X%03u", static_cast<unsigned>(rng() % 300));
        return b;
    };
    std::vector<Op> ops;
    int slots = 0;
    while (static_cast<int>(ops.size()) < count) {
        const bool growing = static_cast<int>(ops.size()) < count * 4 / 10;
        const unsigned r = rng() % 100;
        if (r < (growing ? 62u : 24u)) {
            ops.push_back({kAdd, who(), 0});
            ++slots;
        } else if (r < (growing ? 68u : 40u)) {
            // A loan anywhere in the file.
            ops.push_back({kGet, "", static_cast<int32_t>(rng() % static_cast<unsigned>(slots + 2))});
            ops.push_back(rng() % 4 == 0 ? Op{kPutBorrow, who(), 0} : Op{kDel, "", 0});
        } else if (r < (growing ? 74u : 56u)) {
            // The first or the last loan of the run.
            const bool first = rng() % 2 == 0;
            ops.push_back({kSetKey, first ? "SAME" : "SAME!", 0});
            ops.push_back({first ? kNext : kPrev, "", 0});
            ops.push_back(rng() % 5 == 0 ? Op{kPutBorrow, who(), 0} : Op{kDel, "", 0});
        } else if (r < (growing ? 78u : 64u)) {
            // The loan next to one of the run's ends, on either side.
            ops.push_back({kSetKey, rng() % 2 == 0 ? "SAME" : "SAME!", 0});
            ops.push_back({rng() % 2 == 0 ? kNext : kPrev, "", 0});
            ops.push_back({rng() % 2 == 0 ? kNext : kPrev, "", 0});
            ops.push_back({kDel, "", 0});
        } else if (r < 88u) {
            ops.push_back({kSetKey, who(), 0});
            ops.push_back({kSkip, "", static_cast<int32_t>(rng() % 61) - 30});
            ops.push_back({rng() % 2 == 0 ? kNext : kPrev, "", 0});
        } else if (r < 97u) {
            ops.push_back({rng() % 2 == 0 ? kNext : kPrev, "", 0});
        } else {
            ops.push_back({kReopen, "", 0});
        }
    }
    ops.resize(static_cast<size_t>(count));
    return ops;
}

// The first n bytes of a file (fewer when it is shorter).
std::vector<unsigned char> read_file_prefix(const std::string& path, size_t n) {
    std::vector<unsigned char> b(n);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    b.resize(std::fread(b.data(), 1, n, f));
    std::fclose(f);
    return b;
}

std::string pad(const std::string& s, size_t w) {
    std::string r = s.substr(0, w);
    r.resize(w, ' ');
    return r;
}

// SQLite holding the keyed loans, for the order of the entries.
class Oracle {
public:
    Oracle() {
        sqlite3_open(":memory:", &db_);
        exec("CREATE TABLE k(rec INTEGER PRIMARY KEY, v BLOB NOT NULL)");
        exec("CREATE INDEX kv ON k(v, rec)");
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO k VALUES(?, ?)", -1, &put_, nullptr);
        sqlite3_prepare_v2(db_, "DELETE FROM k WHERE rec = ?", -1, &del_, nullptr);
        sqlite3_prepare_v2(db_, "SELECT rec FROM k WHERE (v, rec) > (?, ?) ORDER BY v, rec LIMIT 1", -1, &after_,
                           nullptr);
        sqlite3_prepare_v2(db_, "SELECT rec FROM k WHERE (v, rec) < (?, ?) ORDER BY v DESC, rec DESC LIMIT 1", -1,
                           &before_, nullptr);
        sqlite3_prepare_v2(db_, "SELECT rec FROM k ORDER BY v, rec", -1, &all_, nullptr);
    }
    ~Oracle() {
        for (sqlite3_stmt* s : {put_, del_, after_, before_, all_}) sqlite3_finalize(s);
        sqlite3_close(db_);
    }
    void set(uint32_t rec, const std::string& v) {
        if (StorageModel::blank(v)) {
            erase(rec);
            return;
        }
        sqlite3_bind_int64(put_, 1, rec);
        sqlite3_bind_blob(put_, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        sqlite3_step(put_);
        sqlite3_reset(put_);
    }
    void erase(uint32_t rec) {
        sqlite3_bind_int64(del_, 1, rec);
        sqlite3_step(del_);
        sqlite3_reset(del_);
    }
    // The entry after (or before) (v, rec) in key order; 0 when none.
    uint32_t step(const std::string& v, uint32_t rec, bool forward) {
        sqlite3_stmt* s = forward ? after_ : before_;
        sqlite3_bind_blob(s, 1, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, rec);
        uint32_t r = 0;
        if (sqlite3_step(s) == SQLITE_ROW) r = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
        sqlite3_reset(s);
        return r;
    }
    std::vector<uint32_t> order() {
        std::vector<uint32_t> out;
        while (sqlite3_step(all_) == SQLITE_ROW) out.push_back(static_cast<uint32_t>(sqlite3_column_int64(all_, 0)));
        sqlite3_reset(all_);
        return out;
    }

private:
    void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    sqlite3* db_ = nullptr;
    sqlite3_stmt *put_ = nullptr, *del_ = nullptr, *after_ = nullptr, *before_ = nullptr, *all_ = nullptr;
};

class ModelTest : public DataTest {
protected:
    static constexpr int kStructureEvery = 61;
    static constexpr int kCheckerEvery = 997;

    // Runs the ops on fresh files; "" when every check held, else what
    // failed first.
    std::string run(const std::vector<Op>& ops, uint32_t* max_depth = nullptr);
    void report_failure(const std::string& what, const std::vector<Op>& ops, const std::string& result,
                        size_t shrink_up_to);
    std::string compare_structure(const StorageModel& m, const std::string& dat, const std::string& k01);
};

std::string ModelTest::compare_structure(const StorageModel& m, const std::string& datp, const std::string& k01p) {
    std::ostringstream out;
    const std::vector<unsigned char> d = read_file(datp), k = read_file(k01p);
    const auto l32 = [](const std::vector<unsigned char>& b, size_t at) { return platform::get32(b.data() + at); };
    const size_t slots = m.slots.size() - 1;
    if (d.size() != 191 + slots * 75) return std::string("data file length ") + std::to_string(d.size());
    if (l32(d, 5) != slots || l32(d, 9) != m.deleted || l32(d, 25) != m.last_live || l32(d, 29) != m.first_live ||
        l32(d, 33) != m.free_head)
        return "data file header counts";
    for (size_t n = 1; n <= slots; ++n) {
        const unsigned char* s = d.data() + 191 + (n - 1) * 75;
        const StorageModel::Slot& ms = m.slots[n];
        if (s[0] != ms.status || platform::get32(s + 1) != ms.link || std::memcmp(s + 5, ms.rec.data(), 70) != 0)
            return std::string("slot ") + std::to_string(n);
    }
    const MTree& t = m.tree;
    const uint32_t nodes = static_cast<uint32_t>(t.nodes.size() - 1);
    if (k.size() != (nodes + 1) * 512u) return std::string("key file length ") + std::to_string(k.size());
    if (l32(k, 0) != t.root || l32(k, 4) != t.count || l32(k, 8) != nodes || l32(k, 12) != t.last_leaf ||
        l32(k, 16) != t.last_rec || l32(k, 20) != t.first_rec || platform::get16(k.data() + 33) != t.depth) {
        out << "key header: root " << l32(k, 0) << "/" << t.root << " count " << l32(k, 4) << "/" << t.count
            << " nodes " << l32(k, 8) << "/" << nodes << " last leaf " << l32(k, 12) << "/" << t.last_leaf << " last "
            << l32(k, 16) << "/" << t.last_rec << " first " << l32(k, 20) << "/" << t.first_rec;
        return out.str();
    }
    for (uint32_t n = 1; n <= nodes; ++n) {
        const unsigned char* b = k.data() + n * 512;
        const MNode& mn = t.nodes[n];
        std::vector<unsigned char> want(512, 0);
        if (!mn.e.empty() || mn.next || mn.prev || mn.parent) {
            want[0] = static_cast<unsigned char>(mn.e.size());
            platform::put32(want.data() + 1, mn.next);
            platform::put32(want.data() + 5, mn.prev);
            platform::put32(want.data() + 9, mn.parent);
            for (size_t i = 0; i < mn.e.size(); ++i) {
                platform::put32(want.data() + 13 + i * 34, mn.e[i].link);
                std::memcpy(want.data() + 17 + i * 34, mn.e[i].v.data(), 30);
            }
        }
        if (std::memcmp(b, want.data(), 512) != 0) {
            out << "node " << n << ": count " << int(b[0]) << "/" << mn.e.size() << " next " << platform::get32(b + 1)
                << "/" << mn.next << " prev " << platform::get32(b + 5) << "/" << mn.prev << " parent "
                << platform::get32(b + 9) << "/" << mn.parent;
            return out.str();
        }
    }
    return "";
}

std::string ModelTest::run(const std::vector<Op>& ops, uint32_t* max_depth) {
    data::reset_data_layer();
    TempDir folder;
    con.set_directory(folder.path());
    const std::string datp = folder.file("LENDO.DAT"), k01p = folder.file("LENDO.K01");
    data::OPEN(data::TAP());
    if (data::CREATE(data::TAP()) != 0) return "CREATE failed";
    StorageModel m;
    Oracle sql;
    Kind last_read = kSet;  // the previous op, if it was a successful NEXT or PREVIOUS
    std::string last_value;
    uint32_t last_rec = 0;
    std::ostringstream why;
    auto fail = [&](size_t i, const std::string& what) {
        why << "op " << i + 1 << " (" << describe(ops[i]) << "): " << what;
        return why.str();
    };
    try {
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            data::LoanRecord& area = data::RECORD();
            int got = 0, want = 0;
            bool read_op = false;
            switch (op.kind) {
            case kAdd:
                data::set_field(area.borrow, 30, op.text);
                data::set_field(area.tape, 10, std::string("T") + std::to_string(i));
                m.area = pad(op.text, 30) + pad(std::string("T") + std::to_string(i), 10) + m.area.substr(40);
                got = data::ADD(data::TAP());
                want = m.add();
                if (want == 0) sql.set(m.current, m.saved);
                break;
            case kPutBorrow:
            case kPutTape:
                if (op.kind == kPutBorrow) {
                    data::set_field(area.borrow, 30, op.text);
                    m.area = pad(op.text, 30) + m.area.substr(30);
                } else {
                    data::set_field(area.tape, 10, op.text);
                    m.area = m.area.substr(0, 30) + pad(op.text, 10) + m.area.substr(40);
                }
                got = data::PUT(data::TAP());
                want = m.put();
                if (want == 0) sql.set(m.current, m.saved);
                break;
            case kDel: {
                const uint32_t rec = m.current;
                got = data::DELETE(data::TAP());
                want = m.del();
                if (want == 0) sql.erase(rec);
                break;
            }
            case kGet:
                got = data::GET(data::TAP(), static_cast<uint32_t>(op.n));
                want = m.get(static_cast<uint32_t>(op.n));
                break;
            case kSet:
                got = data::SET(data::TAP_LENDO_KEY());
                want = m.set();
                break;
            case kSetKey:
                data::set_field(area.borrow, 30, op.text);
                m.area = pad(op.text, 30) + m.area.substr(30);
                got = data::SET(data::TAP_LENDO_KEY(), data::TAP_LENDO_KEY());
                want = m.set_key();
                break;
            case kNext:
                got = data::NEXT(data::TAP());
                want = m.next();
                read_op = true;
                break;
            case kPrev:
                got = data::PREVIOUS(data::TAP());
                want = m.previous();
                read_op = true;
                break;
            case kSkip:
                got = data::SKIP(data::TAP(), op.n);
                want = m.skip(op.n);
                break;
            case kReopen:
                data::CLOSE(data::TAP());
                got = data::OPEN(data::TAP());
                m.reopen();
                break;
            }
            if (m.halted) return fail(i, "the model met a damaged state");
            if (got != want)
                return fail(
                    i, std::string("code ") + std::to_string(got) + std::string(", model ") + std::to_string(want));
            if (platform::error_code() != got)
                return fail(i, std::string("error code left ") + std::to_string(platform::error_code()));
            if (std::memcmp(&area, m.area.data(), 70) != 0) return fail(i, "record area differs");
            if (data::POINTER(data::TAP()) != (m.valid ? m.current : 0))
                return fail(i, std::string("POINTER ") + std::to_string(data::POINTER(data::TAP())));
            if (data::IS_EOF(data::TAP()) != m.eof()) return fail(i, "EOF differs");
            if (data::IS_BOF(data::TAP()) != m.bof()) return fail(i, "BOF differs");
            if (data::COUNT(data::TAP()) != m.live()) return fail(i, "COUNT(file) differs");
            if (data::COUNT(data::TAP_LENDO_KEY()) != m.tree.count) return fail(i, "COUNT(key) differs");

            // SQLite: two reads in a row in the same direction meet
            // neighbouring entries of the key order.
            if (read_op && got == 0) {
                const std::string v = StorageModel::key_of(m.area);
                if (last_read == op.kind) {
                    const uint32_t expect = sql.step(last_value, last_rec, op.kind == kNext);
                    if (expect != m.current)
                        return fail(i, std::string("read record ") + std::to_string(m.current) +
                                           ", SQLite's neighbour is " + std::to_string(expect));
                }
                last_read = op.kind;
                last_value = v;
                last_rec = m.current;
            } else {
                last_read = kSet;
            }

            // The data header's live range and free chain after every step:
            // a search for the live range that passes a live slot, or a
            // remembered run of deleted slots that is no longer one, shows
            // at once.
            {
                const std::vector<unsigned char> h = read_file_prefix(datp, 37);
                if (h.size() < 37 || platform::get32(h.data() + 25) != m.last_live ||
                    platform::get32(h.data() + 29) != m.first_live || platform::get32(h.data() + 33) != m.free_head ||
                    platform::get32(h.data() + 9) != m.deleted)
                    return fail(i, "data header: last live " + std::to_string(platform::get32(h.data() + 25)) + "/" +
                                       std::to_string(m.last_live) + " first live " +
                                       std::to_string(platform::get32(h.data() + 29)) + "/" +
                                       std::to_string(m.first_live));
            }
            if (max_depth != nullptr && static_cast<uint32_t>(m.tree.depth) > *max_depth) *max_depth = m.tree.depth;
            if (i % kStructureEvery == 0 || i + 1 == ops.size()) {
                const std::string s = compare_structure(m, datp, k01p);
                if (!s.empty()) return fail(i, s);
            }
            if (i % kCheckerEvery == 0 || i + 1 == ops.size()) {
                const data::IntegrityReport r = data::check_files(datp, k01p);
                if (!r.ok()) return fail(i, "checker: " + r.summary());
            }
        }
        // The whole key order, read from the file, against SQLite's.
        std::vector<uint32_t> walked;
        data::SET(data::TAP_LENDO_KEY());
        m.set();
        while (data::NEXT(data::TAP()) == 0) walked.push_back(data::POINTER(data::TAP()));
        if (walked != sql.order()) return "the key order differs from SQLite's";
    } catch (const Halted& h) {
        return std::string("halt ") + std::to_string(h.code) + " " + h.subject;
    }
    data::reset_data_layer();
    return "";
}

// Shrinks a failing run by deleting operations while it still fails.
std::vector<Op> shrink(const std::vector<Op>& ops, const std::function<bool(const std::vector<Op>&)>& fails) {
    std::vector<Op> cur = ops;
    for (size_t chunk = cur.size() / 2; chunk >= 1; chunk /= 2) {
        bool progress = true;
        while (progress) {
            progress = false;
            for (size_t at = 0; at + chunk <= cur.size();) {
                std::vector<Op> trial(cur.begin(), cur.begin() + static_cast<long>(at));
                trial.insert(trial.end(), cur.begin() + static_cast<long>(at + chunk), cur.end());
                if (fails(trial)) {
                    cur.swap(trial);
                    progress = true;
                } else {
                    at += chunk;
                }
            }
        }
        if (chunk == 1) break;
    }
    return cur;
}

// Reports a failing run: the op that failed and, for a run short enough to
// shrink in a few seconds, the shortest run found that still fails.
void ModelTest::report_failure(const std::string& what, const std::vector<Op>& ops, const std::string& result,
                               size_t shrink_up_to) {
    // Cut the run after the failing op, then shrink.
    size_t failing = ops.size();
    std::sscanf(result.c_str(), "op %zu", &failing);
    std::vector<Op> head(ops.begin(), ops.begin() + static_cast<long>(std::min(failing, ops.size())));
    if (run(head).empty()) head = ops;
    if (head.size() > shrink_up_to) {
        ADD_FAILURE() << what << ": " << result << " (" << head.size() << " ops, too many to shrink)";
        return;
    }
    const std::vector<Op> small = shrink(head, [&](const std::vector<Op>& t) { return !run(t).empty(); });
    std::ostringstream seq;
    for (const Op& op : small) seq << "  " << describe(op) << "\n";
    ADD_FAILURE() << what << ": " << result << "\nshortest failing run (" << small.size() << " ops): " << run(small)
                  << "\n"
                  << seq.str();
}

TEST_F(ModelTest, RandomRunsMatchTheModelTheCheckerAndSqlite) {
    constexpr int kOpsPerSeed = 21000;
    const uint64_t seeds[] = {1, 2, 3, 4, 20240517};
    uint32_t deepest = 0;
    for (uint64_t seed : seeds) {
        const std::vector<Op> ops = generate(seed, kOpsPerSeed);
        const std::string result = run(ops, &deepest);
        if (result.empty()) continue;
        report_failure("seed " + std::to_string(seed), ops, result, ops.size());
        return;
    }
    EXPECT_GE(deepest, 3u) << "the runs never made the tree three levels deep";
}

// Thousands of loans of one borrower: every insert and delete in the run
// finds its place by bisecting the run's leaves; the files must be exactly
// those of the model, whose search walks the run entry by entry.
TEST_F(ModelTest, LongRunsOfOneBorrowerMatchTheModel) {
    constexpr int kOpsPerSeed = 16000;
    uint32_t deepest = 0;
    for (uint64_t seed : {11u, 12u, 13u}) {
        const std::vector<Op> ops = generate_runs(seed, kOpsPerSeed);
        const std::string result = run(ops, &deepest);
        if (result.empty()) continue;
        report_failure("seed " + std::to_string(seed), ops, result, 2500);
        return;
    }
    EXPECT_GE(deepest, 3u) << "the runs never made the tree three levels deep";
}

// A file whose live loans are all at its start, then one whose live loans
// are all at its end: the DELETE that takes the last (first) live loan looks
// for the new end of the live range across thousands of deleted slots and
// several blocks of them, and remembers the run of deleted slots it passed;
// slots that the free chain gives back at the run's ends and in its middle
// must count as live again at once.
std::string named(const char* prefix, int32_t n) {
    char b[16];
    std::snprintf(b, sizeof b, "%s%d", prefix, static_cast<int>(n));
    return b;
}

std::vector<Op> live_range_ops() {
    constexpr int32_t kSlots = 3000;
    std::vector<Op> ops;
    auto add = [&](const std::string& b) { ops.push_back({kAdd, b, 0}); };
    auto del = [&](int32_t n) {
        ops.push_back({kGet, "", n});
        ops.push_back({kDel, "", 0});
    };
    for (int32_t n = 1; n <= kSlots; ++n) add(n % 7 == 0 ? "" : named("B", n % 50));
    // Live: 1 to 10 and the last slot. 1500 goes last of the middle, so
    // that the free chain gives back the last slot and then 1500.
    for (int32_t n = 11; n < kSlots; ++n)
        if (n != 1500) del(n);
    del(1500);
    del(kSlots);  // the new last live loan is 10, 2,989 slots down
    add("BACK");  // into the last slot again: the run's top end
    del(kSlots);  // the run passed over before
    add("BACK");
    add("MIDDLE");  // into 1500, in the middle of the run
    del(kSlots);    // the new last live loan is 1500
    del(1500);      // and then 10 again
    for (int32_t n = 1; n <= 9; ++n) del(n);
    del(10);  // the file holds no live loan now
    // Every slot back from the free chain, then as many appended.
    for (int32_t n = 1; n <= 2 * kSlots; ++n) add(n % 5 == 0 ? "" : named("C", n % 40));
    // Live: the last ten slots and the first. 3000 goes last, so that the
    // free chain gives back the first slot and then 3000.
    for (int32_t n = 2; n <= 2 * kSlots - 10; ++n)
        if (n != kSlots) del(n);
    del(kSlots);
    del(1);        // the new first live loan is 5,991
    add("FRONT");  // into the first slot again: the run's low end
    del(1);        // the run passed over before
    add("FRONT");
    add("MIDDLE");  // into 3000
    del(1);         // the new first live loan is 3000
    del(kSlots);    // and then 5,991 again
    for (int32_t n = 2 * kSlots; n > 2 * kSlots - 9; --n) del(n);
    del(2 * kSlots - 9);  // none live again
    add("LAST");
    return ops;
}

// The new end of the live range at every distance from the slot deleted:
// live loans 1 to k and the last slot; the delete of the last slot must find
// k, for every k from the slot before the last down to 1, then the same
// upwards (the first slot and k to the last live). The file is closed and
// opened before each delete, so that nothing the last search passed over is
// remembered and every search reads the slots again.
std::vector<Op> live_range_sweep_ops() {
    constexpr int32_t kSlots = 1800;
    std::vector<Op> ops;
    auto del = [&](int32_t n) {
        ops.push_back({kGet, "", n});
        ops.push_back({kDel, "", 0});
    };
    for (int32_t n = 1; n <= kSlots; ++n) ops.push_back({kAdd, named("S", n % 30), 0});
    for (int32_t k = kSlots - 1; k >= 1; --k) {
        ops.push_back({kReopen, "", 0});
        del(kSlots);                       // the last live loan is k now
        ops.push_back({kAdd, "LAST", 0});  // the last slot again
        del(k);
    }
    // Live: the last slot only. Fill the file again, then sweep upwards.
    for (int32_t n = 1; n < kSlots; ++n) ops.push_back({kAdd, named("U", n % 30), 0});
    for (int32_t k = 2; k <= kSlots; ++k) {
        ops.push_back({kReopen, "", 0});
        del(1);                             // the first live loan is k now
        ops.push_back({kAdd, "FIRST", 0});  // the first slot again
        del(k);
    }
    return ops;
}

TEST_F(ModelTest, TheLiveRangeAcrossLongRunsOfDeletedSlotsMatchesTheModel) {
    for (const auto& [what, ops] : {std::pair{"the live range", live_range_ops()},
                                    std::pair{"the live range at every distance", live_range_sweep_ops()}}) {
        const std::string result = run(ops);
        if (!result.empty()) report_failure(what, ops, result, 0);
    }
}

TEST_F(ModelTest, ShrinkingFindsTheOpsThatMatter) {
    // A stand-in failure: a run fails when it holds an ADD of "B" after an
    // ADD of "A". The shrink keeps exactly those two.
    std::vector<Op> ops = generate(7, 300);
    ops.insert(ops.begin() + 50, Op{kAdd, "A", 0});
    ops.insert(ops.begin() + 200, Op{kAdd, "B", 0});
    auto fails = [](const std::vector<Op>& t) {
        bool a = false;
        for (const Op& op : t) {
            if (op.kind == kAdd && op.text == "A") a = true;
            if (op.kind == kAdd && op.text == "B" && a) return true;
        }
        return false;
    };
    const std::vector<Op> small = shrink(ops, fails);
    ASSERT_EQ(small.size(), 2u);
    EXPECT_EQ(small[0].text, "A");
    EXPECT_EQ(small[1].text, "B");
}

}  // namespace
}  // namespace vm::test
