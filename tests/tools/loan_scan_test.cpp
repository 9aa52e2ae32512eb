// The reading of every loan in large blocks against the reading through the
// record operations: where the first reading proves the files sound, the
// walk in the table's order through NEXT and GET finds them sound too and
// visits the same loans in the same order, and the record order is GET's;
// on files damaged at random the proof is given only where that holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <sstream>
#include <vector>

#include "commands.h"
#include "loan_scan.h"
#include "loan_walk.h"
#include "platform/forwarding_files.h"
#include "support/tools/loan_faults.h"

namespace vm::test::faults {
namespace {

struct Reading {
    bool halted = false;
    bool sound = false;
    std::vector<uint32_t> order;
    std::vector<Loan> loans;
};

Loan loan_of(const data::LoanRecord& r) {
    return Loan{data::field_text(r.borrow, sizeof r.borrow), data::field_text(r.tape, sizeof r.tape),
                data::field_text(r.comment, sizeof r.comment)};
}

class LoanScanTest : public LoanFaultTest {
protected:
    void open_reader(const std::string& folder) {
        use(folder, &quick);
        data::TAP().set_read_only(true);
        ASSERT_EQ(data::OPEN(data::TAP()), 0);
    }

    // Through the record operations, as the commands read when no proof is
    // given.
    Reading walked(const std::string& folder, bool record_order = false) {
        Reading r;
        open_reader(folder);
        try {
            lendo::WalkCounts counts;
            const lendo::LoanVisit visit = [&](uint32_t n) {
                r.order.push_back(n);
                r.loans.push_back(loan_of(data::RECORD()));
            };
            if (record_order) {
                lendo::walk_record_order(visit);
                r.sound = true;
            } else {
                lendo::walk_table_order(visit, counts);
                r.sound = lendo::walk_sound(counts);
            }
        } catch (const HaltSeen&) {
            r.halted = true;
        }
        data::reset_data_layer();
        return r;
    }

    lendo::LoanScan::Proof proof = lendo::LoanScan::Proof::kNotProved;

    // In large blocks: whether the proof is given, and then the reading.
    Reading scanned(const std::string& folder, bool record_order = false) {
        Reading r;
        open_reader(folder);
        lendo::LoanScan scan(data::TAP());
        proof = scan.prove();
        r.sound = proof == lendo::LoanScan::Proof::kSound;
        if (r.sound) {
            const lendo::LoanScan::Visit visit = [&](uint32_t n, const data::LoanRecord& l) {
                r.order.push_back(n);
                r.loans.push_back(loan_of(l));
            };
            if (record_order) scan.record_order(visit);
            else scan.table_order(visit);
        }
        data::reset_data_layer();
        return r;
    }

    void expect_same(const std::string& folder) {
        for (bool record_order : {false, true}) {
            SCOPED_TRACE(record_order ? "record order" : "table order");
            const Reading fast = scanned(folder, record_order);
            ASSERT_TRUE(fast.sound);
            const Reading slow = walked(folder, record_order);
            EXPECT_FALSE(slow.halted);
            EXPECT_TRUE(slow.sound);
            EXPECT_EQ(fast.order, slow.order);
            EXPECT_TRUE(fast.loans == slow.loans);
        }
    }
};

// Every shape of the fault tests (runs of one borrower, deleted slots, a
// blank borrower, depths 1 to 4), as the record operations leave them.
TEST_F(LoanScanTest, SoundFilesAreReadAsTheRecordOperationsReadThem) {
    for (const Case& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        build(c, d.path());
        expect_same(d.path());
        if (HasFailure()) return;
    }
}

void put32_at(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get32_at(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
constexpr size_t kSlot1 = 191, kSlotLength = 75, kNode = 512, kEntry = 34;

// Damage each reading meets in its own way: wherever the proof is given the
// walk finds the files sound and reads the same; where the walk finds them
// unsound the proof is not given.
TEST_F(LoanScanTest, EachDamageIsProvedOnlyWhereTheWalkFindsTheFilesSound) {
    struct Damage {
        const char* name;
        void (*damage)(FileImages&);
        bool walk_sound;  // what the walk through the record operations finds
        bool damaged;     // the first reading tells the live slots disagree with the header
    };
    const Damage damages[] = {
        {"deleted count one more", [](FileImages& f) { put32_at(f.dat, 9, get32_at(f.dat, 9) + 1); }, false, true},
        {"deleted count one less", [](FileImages& f) { put32_at(f.dat, 9, get32_at(f.dat, 9) - 1); }, false, true},
        // The walk stops once it has seen as many loans as the header
        // counts, and misses the loan.
        {"a deleted slot marked live", [](FileImages& f) { f.dat[kSlot1 + 2 * kSlotLength] = 0x01; }, true, true},
        {"a live slot marked deleted", [](FileImages& f) { f.dat[kSlot1 + 3 * kSlotLength] = 0x11; }, false, true},
        {"a borrower changed behind the key, out of order", [](FileImages& f) { f.dat[kSlot1 + 5] = 'Z'; }, false,
         false},
        {"a borrower changed behind the key, in order", [](FileImages& f) { f.dat[kSlot1 + 5 + 20] = 'Q'; }, true,
         false},
        {"a borrower's case changed", [](FileImages& f) { f.dat[kSlot1 + 5] = 'f'; }, true, false},
        {"two entries swapped",
         [](FileImages& f) {
             for (size_t i = 0; i < kEntry; ++i) std::swap(f.key[kNode + 13 + i], f.key[kNode + 13 + kEntry + i]);
         },
         false, false},
        {"an entry naming the record of the entry before it",
         [](FileImages& f) { put32_at(f.key, kNode + 13 + kEntry, get32_at(f.key, kNode + 13)); }, false, false},
    };
    for (const Damage& c : damages) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        build({c.name, free_chain, Op::kAdd, 0, {}, 1, 0}, d.path());
        FileImages images = FileImages::of(d.path());
        c.damage(images);
        images.put(d.path());
        const Reading slow = walked(d.path());
        EXPECT_FALSE(slow.halted);
        EXPECT_EQ(slow.sound, c.walk_sound);
        const Reading fast = scanned(d.path());
        EXPECT_EQ(proof == lendo::LoanScan::Proof::kDamaged, c.damaged);
        if (!slow.sound) {
            EXPECT_FALSE(fast.sound);
        }
        if (fast.sound) {
            EXPECT_EQ(fast.order, slow.order);
            EXPECT_TRUE(fast.loans == slow.loans);
        }
    }
}

// A file of far more slots than loans is left to the record operations,
// which hold and read its loans alone: the first reading does not even
// begin (else it would read every slot, and count the zero slots of the
// sparse file as loans).
TEST_F(LoanScanTest, AFileOfFarMoreSlotsThanLoansIsNotReadInBlocks) {
    ScratchDir d;
    build({"free chain", free_chain, Op::kAdd, 0, {}, 1, 0}, d.path());
    FileImages images = FileImages::of(d.path());
    const uint32_t slots = 2 * 17 + 65536 + 1;
    put32_at(images.dat, 5, slots);       // slot count
    put32_at(images.dat, 9, slots - 17);  // deleted count: 17 loans live
    images.dat.resize(kSlot1 + size_t{slots} * kSlotLength, 0);
    images.put(d.path());
    open_reader(d.path());
    lendo::LoanScan scan(data::TAP());
    EXPECT_EQ(scan.prove(), lendo::LoanScan::Proof::kNotProved);
    data::reset_data_layer();
}

// Such a file is exported through the record operations: the same lines,
// in either order, as the export of its loans read in blocks.
TEST_F(LoanScanTest, AFileOfFarMoreSlotsThanLoansIsExportedLoanForLoan) {
    ScratchDir d;
    build({"free chain", free_chain, Op::kAdd, 0, {}, 1, 0}, d.path());
    auto exported = [&](const char* order) {
        std::ostringstream out, err;
        const int code = lendo::run_lendo({"export", "--order", order, d.path()}, out, err);
        data::reset_data_layer();
        EXPECT_EQ(code, 0) << err.str();
        return out.str();
    };
    const std::string by_key = exported("key"), by_record = exported("record");
    FileImages images = FileImages::of(d.path());
    const uint32_t slots = 2 * 17 + 65536 + 1;
    put32_at(images.dat, 5, slots);
    put32_at(images.dat, 9, slots - 17);
    images.dat.resize(kSlot1 + size_t{slots} * kSlotLength, 0);
    images.put(d.path());
    EXPECT_EQ(exported("key"), by_key);
    EXPECT_EQ(exported("record"), by_record);
}

// Cuts a file to a length of its own just before the k-th positioned read
// of any file: a file shortened under the reader.
class CuttingFiles : public platform::ForwardingFileService {
public:
    CuttingFiles(platform::FileService& inner, std::string path, uint64_t k, off_t length)
        : ForwardingFileService(inner), path_(std::move(path)), k_(k), length_(length) {}
    uint16_t read_at(platform::Handle h, uint64_t offset, void* buf, size_t n, size_t& got) override {
        if (++reads_ == k_) {
            EXPECT_EQ(::truncate(path_.c_str(), length_), 0);
            cut_ = true;
        }
        return ForwardingFileService::read_at(h, offset, buf, n, got);
    }
    bool cut() const { return cut_; }

private:
    std::string path_;
    uint64_t k_, reads_ = 0;
    off_t length_;
    bool cut_ = false;
};

// A read that fails, or a loan file cut short under the reading, at any read
// of an export, a find or a report: the command either reads past it and
// writes everything, or ends with exit code 2, the files' error and the
// advice to check them; never a signal, never a success with loans missing.
TEST_F(LoanScanTest, AReadThatFailsOrAFileCutShortEndsInTheFilesError) {
    ScratchDir d;
    build({"three levels", depth_three, Op::kAdd, 0, {}, 3, 0}, d.path());
    const FileImages sound = FileImages::of(d.path());
    const std::vector<std::vector<std::string>> commands = {
        {"export", d.path()}, {"export", "--order", "record", d.path()}, {"find", "B", d.path()}, {"report", d.path()}};
    struct Fault {
        const char* name;
        int kind;  // 0 a read fails, 1 the data file is cut short, 2 the key file is
    };
    const Fault faults[] = {{"a read fails", 0}, {"the data file is cut short", 1}, {"the key file is cut short", 2}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        use(d.path(), &quick);
        std::ostringstream whole_out, whole_err;
        ASSERT_EQ(lendo::run_lendo(args, whole_out, whole_err), 0) << whole_err.str();
        data::reset_data_layer();
        for (const Fault& f : faults) {
            SCOPED_TRACE(f.name);
            int faults_met = 0;
            for (uint64_t k = 1;; ++k) {
                sound.put(d.path());
                platform::FaultFileService failing(quick);
                failing.fail_at(k, platform::FaultFileService::kRead, EACCES);
                const std::string cut_path = f.kind == 1 ? d.file("LENDO.DAT") : d.file("LENDO.K01");
                const off_t cut_to = static_cast<off_t>((f.kind == 1 ? sound.dat.size() : sound.key.size()) / 2);
                CuttingFiles cutting(quick, cut_path, k, cut_to);
                platform::FileService* service = f.kind == 0 ? static_cast<platform::FileService*>(&failing) : &cutting;
                use(d.path(), service);
                std::ostringstream out, err;
                const int code = lendo::run_lendo(args, out, err);
                data::reset_data_layer();
                platform::set_files(&quick);
                if (!(f.kind == 0 ? failing.fired() : cutting.cut())) break;
                ++faults_met;
                if (code == 0) {
                    EXPECT_EQ(out.str(), whole_out.str()) << "read " << k;
                } else {
                    // The open or the reading says so, and what to run.
                    const std::string e = err.str();
                    EXPECT_EQ(code, 2) << "read " << k << ": " << e;
                    EXPECT_TRUE(e.find("cannot be read") != std::string::npos ||
                                e.find("cannot open the loan files") != std::string::npos ||
                                e.find("does not list every loan") != std::string::npos)
                        << "read " << k << ": " << e;
                    EXPECT_NE(e.find("lendo check"), std::string::npos) << "read " << k << ": " << e;
                }
                if (HasFailure()) return;
            }
            EXPECT_GT(faults_met, 10);
        }
    }
    sound.put(d.path());
}

// Bytes of either file changed at random, a few at a time: wherever the
// proof is given the record operations find the files sound and read the
// same loans in the same order.
TEST_F(LoanScanTest, TheProofIsGivenOnlyWhereTheRecordOperationsFindTheFilesSound) {
    const Case shapes[] = {
        {"free chain", free_chain, Op::kAdd, 0, {}, 1, 0},
        {"three levels", depth_three, Op::kAdd, 0, {}, 3, 0},
        {"a run of one borrower", run400, Op::kAdd, 0, {}, 3, 0},
    };
    std::mt19937 rng(2301);
    int proved = 0, refused = 0;
    for (const Case& c : shapes) {
        SCOPED_TRACE(c.name);
        ScratchDir sound;
        build(c, sound.path());
        const FileImages images = FileImages::of(sound.path());
        for (int round = 0; round < 300; ++round) {
            ScratchDir d;
            FileImages damaged = images;
            const int flips = 1 + static_cast<int>(rng() % 3);
            for (int i = 0; i < flips; ++i) {
                const unsigned char bit = static_cast<unsigned char>(1u << (rng() % 8));
                if (rng() % 8 == 0) {
                    // The data header's counts, live range and free chain.
                    damaged.dat[5 + rng() % 32] ^= bit;
                    continue;
                }
                std::vector<unsigned char>& file = rng() % 2 ? damaged.dat : damaged.key;
                const size_t from = &file == &damaged.dat ? 191 : 512;
                file[from + rng() % (file.size() - from)] ^= bit;
            }
            damaged.put(d.path());
            // Damage the open refuses or halts on reaches neither reading.
            use(d.path(), &quick);
            data::TAP().set_read_only(true);
            bool opens = false;
            try {
                opens = data::OPEN(data::TAP()) == 0;
            } catch (const HaltSeen&) {
            }
            data::reset_data_layer();
            if (!opens) continue;
            const Reading fast = scanned(d.path());
            const Reading slow = walked(d.path());
            if (!fast.sound) {
                ++refused;
                continue;
            }
            ++proved;
            EXPECT_FALSE(slow.halted) << "round " << round;
            EXPECT_TRUE(slow.sound) << "round " << round;
            EXPECT_EQ(fast.order, slow.order) << "round " << round;
            EXPECT_TRUE(fast.loans == slow.loans) << "round " << round;
            if (HasFailure()) return;
        }
    }
    // Both sides of the proof were met.
    EXPECT_GT(proved, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace vm::test::faults
