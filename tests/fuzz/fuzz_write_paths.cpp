// Fuzz target for the paths that write the loan files: the input is a data
// file, a key file and a script of record operations (each a 4-byte
// little-endian length, then the bytes; the script is what is left). The
// files are written to a scratch folder and opened, and the script runs:
// ADD, PUT of the borrower or of the tape, DELETE, and the moves between
// them (SET, SKIP, NEXT, PREVIOUS). Each operation either works or halts
// with a code (the halt handler turns it into an exception here); nothing may
// crash, hang, or write anywhere but the two files, nor far beyond their ends.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "data/integrity.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "support/platform/scripted_console.h"
#include "loan_files_fuzz.h"

namespace {

using namespace vm;

using fuzz_support::Halted;
using fuzz_support::throwing_halt;
using fuzz_support::write_all;

constexpr int kMaxOps = 48;
constexpr size_t kMaxFile = 1 << 20;

// Passes every call on, and stops the run (abort) at a write anywhere but
// the two loan files and their journal, or far past the end a loan file had
// when it was opened (further than the script could grow it). The journal
// may be made, and set aside when it holds another pair's records.
class Watch : public platform::PosixFileService {
public:
    std::string dat, k01, jnl;
    uint64_t dat_limit = 0, key_limit = 0;
    std::map<platform::Handle, std::string> names;

    uint16_t open(const std::string& path, bool read_only, platform::Handle& out) override {
        const uint16_t e = PosixFileService::open(path, read_only, out);
        if (e == 0) names[out] = path;
        return e;
    }
    uint16_t close(platform::Handle h) override {
        names.erase(h);
        return PosixFileService::close(h);
    }
    uint16_t write_at(platform::Handle h, uint64_t offset, const void* buf, size_t n, size_t& put) override {
        const std::string& p = names[h];
        if (p == jnl) return PosixFileService::write_at(h, offset, buf, n, put);
        if (p != dat && p != k01) ::abort();                             // a write outside the loan files
        if (offset + n > (p == dat ? dat_limit : key_limit)) ::abort();  // far past the end
        return PosixFileService::write_at(h, offset, buf, n, put);
    }
    uint16_t write(platform::Handle, const void*, size_t, size_t&) override { ::abort(); }
    uint16_t create(const std::string&, platform::Handle&) override { ::abort(); }
    uint16_t create_new(const std::string& path, platform::Handle& out) override {
        if (path != jnl) ::abort();
        const uint16_t e = PosixFileService::create_new(path, out);
        if (e == 0) names[out] = path;
        return e;
    }
    uint16_t rename(const std::string& from, const std::string& to, bool replace) override {
        if (from != jnl || to != jnl + ".bak") ::abort();
        return PosixFileService::rename(from, to, replace);
    }
    uint16_t remove(const std::string&) override { ::abort(); }
};

struct Scratch {
    fuzz_support::ScratchFolder folder{"fuzz-write"};
    std::string& dir = folder.dir;
    fuzz_support::ImpatientConsole con;
    Watch watch;
    Scratch() {
        con.set_directory(dir);
        watch.set_commits(false);
        watch.dat = folder.dat();
        watch.k01 = folder.k01();
        watch.jnl = folder.jnl();
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// Reads the script.
struct Script {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    uint32_t number() { return static_cast<uint32_t>(byte()) | static_cast<uint32_t>(byte()) << 8; }
    std::string text() {
        std::string s;
        for (size_t len = byte() % 31; len > 0 && n > 0; --len) s += static_cast<char>(byte());
        return s;
    }
};

void run(Script& s) {
    using namespace data;
    KeyedFile& f = TAP();
    LoanRecord& r = RECORD();
    for (int op = 0; op < kMaxOps && s.n > 0; ++op) {
        const uint32_t slots = f.df.header().slot_count;
        switch (s.byte() % 8) {
        case 0:
            BLANKRECORD(f);
            set_field(r.borrow, sizeof r.borrow, s.text());
            set_field(r.tape, sizeof r.tape, s.text());
            ADD(f);
            break;
        case 1:
            if (GET(f, s.number() % (slots + 2)) == 0) {
                set_field(r.borrow, sizeof r.borrow, s.text());
                PUT(f);
            }
            break;
        case 2:
            if (GET(f, s.number() % (slots + 2)) == 0) {
                set_field(r.tape, sizeof r.tape, s.text());
                PUT(f);
            }
            break;
        case 3:
            if (GET(f, s.number() % (slots + 2)) == 0) DELETE(f);
            break;
        case 4:
            SET(TAP_LENDO_KEY());
            SKIP(f, static_cast<int8_t>(s.byte()));
            break;
        case 5:
            NEXT(f);
            break;
        case 6:
            PREVIOUS(f);
            break;
        case 7:
            set_field(r.borrow, sizeof r.borrow, s.text());
            SET(TAP_LENDO_KEY(), TAP_LENDO_KEY());
            if (NEXT(f) == 0 && (s.byte() & 1)) DELETE(f);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& s = scratch();
    Script in{data, size};
    auto part = [&in](std::string& out) {
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len |= static_cast<uint32_t>(in.byte()) << (8 * i);
        if (len > in.n) len = static_cast<uint32_t>(in.n);
        if (len > kMaxFile) len = kMaxFile;
        out.assign(reinterpret_cast<const char*>(in.p), len);
        in.p += len;
        in.n -= len;
    };
    std::string dat, k01;
    part(dat);
    part(k01);
    ::unlink(s.watch.jnl.c_str());  // each input begins without a journal
    write_all(s.watch.dat, reinterpret_cast<const uint8_t*>(dat.data()), dat.size());
    write_all(s.watch.k01, reinterpret_cast<const uint8_t*>(k01.data()), k01.size());
    // Each operation grows the data file by a slot at most and the key file
    // by a node per level (and a root) at most.
    s.watch.dat_limit = dat.size() + static_cast<uint64_t>(kMaxOps) * 75 + 85;
    s.watch.key_limit = k01.size() + static_cast<uint64_t>(kMaxOps) * 34 * 512 + 1024;

    platform::set_console(&s.con);
    platform::set_files(&s.watch);
    vm::platform::set_halt_handler(throwing_halt);
    data::reset_data_layer();
    try {
        if (data::OPEN(data::TAP()) == 0) run(in);
    } catch (const Halted&) {
    }
    data::reset_data_layer();
    // The checker reads what the operations left, and must not crash.
    data::check_files(s.watch.dat, s.watch.k01);
    platform::set_files(nullptr);
    vm::platform::set_halt_handler(nullptr);
    platform::set_console(nullptr);
    return 0;
}
