// A key file built whole from its sorted entries: sound for the checker,
// holding exactly the entries the inserts of ADD give, in key order, with
// full nodes; the empty one as CREATE writes it; entries out of order or a
// failed write refused; and the record operations go on working on it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "data/declaration.h"
#include "data/key_build.h"
#include "data/key_file.h"
#include "data/record_ops.h"
#include "support/data/data_fixture.h"
#include "support/platform/fault_files.h"

namespace vm::test {
namespace {

using data::KeyBuilder;

struct Entry {
    std::string value;  // the key value, 30 bytes
    uint32_t rec;
    bool operator<(const Entry& o) const { return value != o.value ? value < o.value : rec < o.rec; }
    bool operator==(const Entry&) const = default;
};

class KeyBuildTest : public DataTest {
protected:
    const data::KeyDecl& key() const { return data::loan_declaration().keys.at(0); }

    // The key's entries as the leaf chain lists them, read through the key
    // file's own walk.
    std::vector<Entry> chain() {
        data::KeyFile kf;
        EXPECT_EQ(kf.open(k01(), key(), true), 0);
        std::vector<Entry> out;
        uint8_t v[30];
        for (data::KeyPos p = kf.first(); !p.none(); p = kf.after(p)) {
            const data::KeyPos at = kf.entry_at(p, v);
            out.push_back({std::string(reinterpret_cast<const char*>(v), 30), at.rec});
        }
        return out;
    }

    // The entries the loans of the data file need, sorted: every live
    // record with a non-blank borrower, its value folded.
    static std::vector<Entry> wanted(const std::vector<std::string>& borrowers) {
        std::vector<Entry> out;
        for (size_t i = 0; i < borrowers.size(); ++i) {
            std::string v = borrowers[i].substr(0, 30);
            v.resize(30, ' ');
            if (v.find_first_not_of(' ') == std::string::npos) continue;
            data::fold_case(reinterpret_cast<uint8_t*>(v.data()), v.size());
            out.push_back({v, static_cast<uint32_t>(i + 1)});
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Replaces the key file with one built from the entries.
    uint16_t build(const std::vector<Entry>& entries) {
        const int fd = ::open(k01().c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        KeyBuilder b(fd, key(), static_cast<uint32_t>(entries.size()));
        uint16_t e = 0;
        for (const Entry& x : entries)
            if ((e = b.add(x.rec, reinterpret_cast<const uint8_t*>(x.value.data()))) != 0) break;
        if (e == 0) e = b.finish();
        ::close(fd);
        return e;
    }
};

std::vector<std::string> borrowers_for(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    // Few names, so runs of equal borrowers cross leaves; a few blank ones
    // and some in lower case (the key folds them).
    const char* names[] = {"Adams", "baker", "CLARK", "davis", "Evans", "  ", "Fox", "Green smith", "hill"};
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        std::string b = names[rng() % 9];
        if (b != "  " && rng() % 3 != 0) b += " " + std::to_string(rng() % 50);
        out.push_back(b);
    }
    return out;
}

// Sizes at the edges of the shape: none, one, a full leaf, one more, a full
// two-level tree (14 x 14), one more, and three levels.
TEST_F(KeyBuildTest, TheBuiltKeyIsSoundAndListsTheInsertedEntriesWithFullNodes) {
    for (size_t n : {0u, 1u, 14u, 15u, 196u, 197u, 3000u}) {
        SCOPED_TRACE("loans: " + std::to_string(n));
        data::reset_data_layer();
        ::unlink(dat().c_str());
        ::unlink(k01().c_str());
        create();
        const std::vector<std::string> borrowers = borrowers_for(n, static_cast<unsigned>(n));
        add_all(borrowers);
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
        const std::vector<Entry> inserted = chain();
        const std::vector<Entry> want = wanted(borrowers);
        ASSERT_EQ(inserted, want);  // the inserts of ADD, as the built key must hold them

        ASSERT_EQ(build(want), 0);
        expect_intact();
        EXPECT_EQ(chain(), want);

        // The shape: full leaves 1..L, then each level above, the root last.
        const data::KeyHeader h = key_header();
        const uint32_t leaves = want.empty() ? 1 : static_cast<uint32_t>((want.size() + 13) / 14);
        uint32_t nodes = leaves, level = leaves;
        uint16_t depth = 1;
        while (level > 1) {
            level = (level + 13) / 14;
            nodes += level;
            ++depth;
        }
        EXPECT_EQ(h.entry_count, want.size());
        EXPECT_EQ(h.last_leaf, leaves);
        EXPECT_EQ(h.node_count, nodes);
        EXPECT_EQ(h.root, nodes);
        EXPECT_EQ(h.depth, depth);
        EXPECT_EQ(bytes(k01()).size(), (nodes + 1) * data::kBlockSize);
        for (uint32_t leaf = 1; leaf < leaves; ++leaf) EXPECT_EQ(node(leaf).count, 14) << "leaf " << leaf;
        EXPECT_EQ(h.first_record, want.empty() ? 0 : want.front().rec);
        EXPECT_EQ(h.last_record, want.empty() ? 0 : want.back().rec);

        // The record operations work on it as on any key: adds (one before
        // and one after every entry, and in the middle of full leaves),
        // deletes and changes of borrower, each leaving it sound.
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
        std::vector<std::string> more = borrowers;
        for (const char* b : {"AAAA first", "zzzz last", "Baker 7", "Davis", "Hill 3"}) {
            add(b);
            more.push_back(b);
        }
        for (uint32_t r = 1; r <= n; r += 7) {
            ASSERT_EQ(data::GET(data::TAP(), r), 0);
            ASSERT_EQ(data::DELETE(data::TAP()), 0);
            more[r - 1] = "";
        }
        for (uint32_t r = 2; r <= n; r += 11) {
            if (r % 7 == 1) continue;  // deleted above
            ASSERT_EQ(data::GET(data::TAP(), r), 0);
            data::set_field(data::RECORD().borrow, sizeof data::RECORD().borrow, "Moved " + std::to_string(r));
            ASSERT_EQ(data::PUT(data::TAP()), 0);
            more[r - 1] = "Moved " + std::to_string(r);
        }
        ASSERT_EQ(data::CLOSE(data::TAP()), 0);
        expect_intact();
        EXPECT_EQ(chain(), wanted(more));
    }
}

TEST_F(KeyBuildTest, AnEmptyKeyIsTheOneCreateWrites) {
    create();
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    ASSERT_EQ(build({}), 0);
    const std::vector<uint8_t> fresh = data::KeyFile::new_image(key());
    EXPECT_EQ(bytes(k01()), std::vector<unsigned char>(fresh.begin(), fresh.end()));
}

TEST_F(KeyBuildTest, EntriesOutOfOrderOrNotAsAnnouncedAreRefused) {
    create();
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    const std::string a(30, 'A'), b(30, 'B');
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        uint32_t announced;
    };
    const Case cases[] = {
        {"a value below the one before", {{b, 1}, {a, 2}}, 2},
        {"an equal value with a lower record", {{a, 5}, {a, 4}}, 2},
        {"the same entry twice", {{a, 5}, {a, 5}}, 2},
        {"record 0", {{a, 0}}, 1},
        {"more entries than announced", {{a, 1}, {b, 2}}, 1},
        {"fewer entries than announced", {{a, 1}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = ::open(k01().c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        KeyBuilder builder(fd, key(), c.announced);
        uint16_t e = 0;
        for (const Entry& x : c.entries)
            if ((e = builder.add(x.rec, reinterpret_cast<const uint8_t*>(x.value.data()))) != 0) break;
        if (e == 0) e = builder.finish();
        ::close(fd);
        EXPECT_EQ(e, platform::kDosInvalidData);
    }
}

TEST_F(KeyBuildTest, AFailedWriteIsTheBuildsFailure) {
    create();
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    std::vector<Entry> entries;
    for (uint32_t r = 1; r <= 5000; ++r) {
        std::string v = "LOAN " + std::to_string(100000 + r);
        v.resize(30, ' ');
        entries.push_back({v, r});
    }
    // The first write of the leaves, one of the level above, the header.
    for (uint64_t k : {1u, 3u, 6u}) {
        SCOPED_TRACE("write " + std::to_string(k));
        platform::FaultFileService faults(quick);
        platform::set_files(&faults);
        faults.fail_at(k, platform::FaultFileService::kWrite, EACCES);
        EXPECT_EQ(build(entries), platform::kDosAccessDenied);
        platform::set_files(&quick);
    }
}

}  // namespace
}  // namespace vm::test
