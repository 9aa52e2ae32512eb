// Fuzz target for the loan storage: the input is split into a data file and
// a key file (a 4-byte little-endian length of the data file, its bytes,
// then the key file), written to a scratch folder and opened. The target
// then reads everything there is: SET and NEXT to the end, PREVIOUS to the
// start, SKIP both ways, SET by a value, GET of every slot, the counts. It
// must never crash, hang or write: a halt is a fine outcome (the halt
// handler turns it into an exception here), a write to either file is a
// failure, and so is a walk that never ends. lendo's reading of every loan
// in large blocks runs on the same files: where it proves them sound, the
// walk in the table's order through the record operations must find them
// sound, without a halt, and read the same loans in the same order.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/integrity.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "support/platform/fault_files.h"
#include "platform/file_service.h"
#include "support/platform/scripted_console.h"
#include "loan_files_fuzz.h"
#include "loan_scan.h"
#include "loan_walk.h"

namespace {

using namespace vm;

using fuzz_support::Halted;
using fuzz_support::throwing_halt;

constexpr int kStepLimit = 200000;
constexpr uint32_t kGetLimit = 4000;

struct Scratch {
    fuzz_support::ScratchFolder folder{"fuzz-data"};
    std::string& dir = folder.dir;
    fuzz_support::ImpatientConsole con;
    platform::PosixFileService posix;
    Scratch() {
        con.set_directory(dir);
        posix.set_commits(false);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

void walk() {
    using namespace data;
    COUNT(TAP());
    COUNT(TAP_LENDO_KEY());
    SET(TAP_LENDO_KEY());
    int steps = 0;
    while (NEXT(TAP()) == 0)
        if (++steps > kStepLimit) ::abort();  // NEXT never reaches the end
    steps = 0;
    while (PREVIOUS(TAP()) == 0)
        if (++steps > kStepLimit) ::abort();  // PREVIOUS never reaches the start
    SET(TAP_LENDO_KEY());
    SKIP(TAP(), 17);
    NEXT(TAP());
    SKIP(TAP(), -1000000);
    PREVIOUS(TAP());
    SKIP(TAP(), 2000000);
    NEXT(TAP());
    set_field(RECORD().borrow, sizeof RECORD().borrow, "M");
    SET(TAP_LENDO_KEY(), TAP_LENDO_KEY());
    NEXT(TAP());
    PREVIOUS(TAP());
    const uint64_t slots = TAP().df.header().slot_count;
    for (uint64_t n = 0; n <= slots + 1 && n < kGetLimit; ++n) GET(TAP(), static_cast<uint32_t>(n));
    IS_EOF(TAP());
    IS_BOF(TAP());
}

void scan_in_blocks() {
    using namespace data;
    std::vector<uint32_t> fast, in_records;
    {
        lendo::LoanScan scan(TAP());
        if (scan.prove() != lendo::LoanScan::Proof::kSound) return;
        scan.table_order([&](uint32_t n, const LoanRecord&) { fast.push_back(n); });
        scan.record_order([&](uint32_t n, const LoanRecord&) { in_records.push_back(n); });
    }
    std::vector<uint32_t> slow;
    lendo::WalkCounts counts;
    try {
        lendo::walk_table_order([&](uint32_t n) { slow.push_back(n); }, counts);
    } catch (const Halted&) {
        ::abort();  // proved sound, yet the walk halts
    }
    if (!lendo::walk_sound(counts) || slow != fast) ::abort();
    std::vector<uint32_t> by_number = slow;
    std::sort(by_number.begin(), by_number.end());
    if (by_number != in_records) ::abort();  // the record order reads other loans
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& s = scratch();
    fuzz_support::write_loan_files(s.dir, fuzz_support::split_loan_files(data, size));
    const std::string dat = s.dir + "/LENDO.DAT", k01 = s.dir + "/LENDO.K01";

    platform::set_console(&s.con);
    platform::FaultFileService watch(s.posix);
    platform::set_files(&watch);
    vm::platform::set_halt_handler(throwing_halt);
    data::reset_data_layer();
    // Read only, as a reader beside the writer opens them: nothing is
    // written, the journal not made either.
    data::TAP().set_read_only(true);
    try {
        if (data::OPEN(data::TAP()) == 0) walk();
    } catch (const Halted&) {
    }
    data::reset_data_layer();
    data::TAP().set_read_only(true);
    try {
        if (data::OPEN(data::TAP()) == 0) scan_in_blocks();
    } catch (const Halted&) {
    }
    data::reset_data_layer();
    // The checker reads the same files and must not crash or write either.
    data::check_files(dat, k01);
    if (watch.changes() != 0) ::abort();  // a pure read wrote to a file
    platform::set_files(nullptr);
    vm::platform::set_halt_handler(nullptr);
    platform::set_console(nullptr);
    return 0;
}
