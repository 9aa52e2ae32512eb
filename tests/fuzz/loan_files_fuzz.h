// What the fuzz targets of the loan files share: the halt turned into an
// exception, a console whose user stops the wait for a locked file, a
// scratch folder for LENDO.DAT and LENDO.K01, and the writing of an input's
// bytes into a file or into the two loan files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "support/platform/scripted_console.h"

namespace fuzz_support {

struct Halted {};
inline void throwing_halt(uint16_t, std::string_view) { throw Halted{}; }

// A file whose header says another station holds it locked is waited for,
// a second at a time, until the user presses Ctrl-Break: this console's user
// presses it during the first wait.
struct ImpatientConsole : vm::platform::ScriptedConsole {
    void delay_ticks(uint32_t n) override {
        vm::platform::ScriptedConsole::delay_ticks(n);
        set_break_flag(true);
    }
};

// A fresh folder under /tmp for the two loan files, removed with them.
struct ScratchFolder {
    std::string dir;
    explicit ScratchFolder(const char* name) {
        std::string tmpl = std::string("/tmp/") + name + "-XXXXXX";
        const char* p = ::mkdtemp(tmpl.data());
        if (p == nullptr) ::abort();
        dir = p;
    }
    ~ScratchFolder() {
        ::unlink(dat().c_str());
        ::unlink(k01().c_str());
        ::unlink(jnl().c_str());
        ::unlink((jnl() + ".bak").c_str());
        ::rmdir(dir.c_str());
    }
    std::string dat() const { return dir + "/LENDO.DAT"; }
    std::string k01() const { return dir + "/LENDO.K01"; }
    std::string jnl() const { return dir + "/LENDO.JNL"; }
};

inline void write_all(const std::string& path, const uint8_t* p, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) ::abort();
    if (n > 0 && std::fwrite(p, 1, n, f) != n) ::abort();
    std::fclose(f);
}

// An input as the two loan files: its first four bytes give the length of
// LENDO.DAT's part (cut to what follows), the rest is LENDO.K01.
struct LoanFileBytes {
    const uint8_t* dat;
    size_t dat_len;
    const uint8_t* key;
    size_t key_len;
};
inline LoanFileBytes split_loan_files(const uint8_t* data, size_t size) {
    uint32_t dat_len = 0;
    if (size >= 4) std::memcpy(&dat_len, data, 4);
    const uint8_t* rest = size >= 4 ? data + 4 : data;
    const size_t rest_len = size >= 4 ? size - 4 : 0;
    if (dat_len > rest_len) dat_len = static_cast<uint32_t>(rest_len);
    return LoanFileBytes{rest, dat_len, rest + dat_len, rest_len - dat_len};
}
// Writes them as LENDO.DAT and LENDO.K01 of the folder.
inline void write_loan_files(const std::string& dir, const LoanFileBytes& b) {
    write_all(dir + "/LENDO.DAT", b.dat, b.dat_len);
    write_all(dir + "/LENDO.K01", b.key, b.key_len);
}

}  // namespace fuzz_support
