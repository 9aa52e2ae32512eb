// Fixtures for the loan storage tests: a fresh folder as the current
// directory of a scripted console with a fixed clock, halts turned into a
// test exception, and helpers to add loans and look at the files' bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/integrity.h"
#include "data/key_format.h"

#include "platform/file_service.h"
#include "support/platform/scripted_console.h"
#include "support/platform/temp_dir.h"

namespace vm::test {

// Thrown by the halt handler the storage tests install.
struct Halted {
    uint16_t code;
    std::string subject;
};
void throwing_halt(uint16_t code, std::string_view subject);

// One node of a key file as it is on disk.
struct NodeImage {
    int count = 0;
    uint32_t next = 0, prev = 0, parent = 0;
    std::vector<uint32_t> links;
    std::vector<std::string> values;  // 30 bytes each
    bool zero = false;                // all 512 bytes zero
};

class DataTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string dat() const { return dir.file("LENDO.DAT"); }
    std::string k01() const { return dir.file("LENDO.K01"); }

    void create();  // CREATE in the folder; expects error code 0
    // ADD of a loan; returns its record number (POINTER after the add).
    uint32_t add(const std::string& borrower, const std::string& tape = "T", const std::string& comment = "");
    // Adds loans with these borrowers, tapes "T1", "T2", ...
    std::vector<uint32_t> add_all(const std::vector<std::string>& borrowers);
    void close_and_open();  // CLOSE, then OPEN expecting 0

    std::vector<unsigned char> bytes(const std::string& path) const { return read_file(path); }
    data::KeyHeader key_header() const;
    NodeImage node(uint32_t n) const;
    // Data file header fields and slot status bytes as on disk.
    uint32_t dat_long(size_t offset) const;
    uint8_t slot_status(uint32_t n) const;
    uint32_t slot_link(uint32_t n) const;

    data::IntegrityReport check() const { return data::check_files(dat(), k01()); }
    // Expects the checker to find nothing wrong.
    void expect_intact() const;

    platform::ScriptedConsole con;
    TempDir dir;
    // The file service of the tests: POSIX with commits off, for speed. Tests
    // about commits install their own.
    platform::PosixFileService quick;
};

// The problem's text with every run of digits as '#'.
std::string without_numbers(const std::string& s);

// Borrower text of the record area, trailing blanks removed.
std::string record_borrower();
std::string record_tape();

}  // namespace vm::test
