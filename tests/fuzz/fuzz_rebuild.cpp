// Fuzz target for lendo rebuild: the input is a damaged pair of loan files
// (a 4-byte little-endian length of the data file, its bytes, then the key
// file), written to a scratch folder, and lendo rebuild runs on it. Either
// it refuses and changes neither file, or it repairs: then lendo check finds
// the files sound, and every loan the data file held (every slot not marked
// deleted, read with the declared layout) is still there, in its slot, with
// the same bytes. Nothing may crash or hang.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "data/integrity.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "loan_files_fuzz.h"
#include "platform/failure.h"
#include "platform/file_service.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A folder in memory where there is one: each rebuild commits its files.
struct Scratch {
    std::string dir;
    vm::platform::PosixFileService posix;
    Scratch() {
        for (const char* root : {"/dev/shm", "/tmp"}) {
            std::string t = std::string(root) + "/fuzz-rebuild-XXXXXX";
            if (::mkdtemp(t.data()) != nullptr) {
                dir = t;
                break;
            }
        }
        if (dir.empty()) ::abort();
        posix.set_commits(false);
    }
    void empty() {
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) ::abort();
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        ::closedir(d);
        for (const std::string& n : names) ::unlink((dir + "/" + n).c_str());
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

Bytes read_all(const std::string& path) {
    Bytes b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return b;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

// The loans of a data file read with the declared layout: slot -> bytes.
std::map<uint32_t, Bytes> loans_of(const std::string& path, bool& usable) {
    std::map<uint32_t, Bytes> loans;
    const size_t len = vm::data::loan_declaration().record_length;
    const vm::data::DataScan s = vm::data::scan_data_file(
        path, [&](uint32_t n, const uint8_t* record) { loans[n] = Bytes(record, record + len); });
    usable = s.usable();
    return loans;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Scratch& s = scratch();
    s.empty();
    const fuzz_support::LoanFileBytes in = fuzz_support::split_loan_files(data, size);
    fuzz_support::write_loan_files(s.dir, in);
    const std::string dat = s.dir + "/LENDO.DAT", k01 = s.dir + "/LENDO.K01";
    const Bytes dat_before(in.dat, in.dat + in.dat_len), key_before(in.key, in.key + in.key_len);

    vm::platform::set_files(&s.posix);
    bool usable = false;
    const std::map<uint32_t, Bytes> before = loans_of(dat, usable);
    std::ostringstream out, err;
    const int code = lendo::run_lendo({"rebuild", "--clear-lock", s.dir}, out, err);
    vm::data::reset_data_layer();
    if (code == 2) {
        // Refused: nothing of either file changed.
        if (read_all(dat) != dat_before || read_all(k01) != key_before) ::abort();
    } else {
        if (code != 0) ::abort();  // the rebuild left problems
        if (!vm::data::check_files(dat, k01).ok()) ::abort();
        bool still = false;
        const std::map<uint32_t, Bytes> after = loans_of(dat, still);
        if (!still) ::abort();
        for (const auto& [n, record] : before) {
            auto it = after.find(n);
            if (it == after.end() || it->second != record) ::abort();  // a loan the data file held is lost
        }
    }
    if (!usable && code != 2) ::abort();  // a file that is no loan file was repaired
    vm::platform::set_files(nullptr);
    return 0;
}
