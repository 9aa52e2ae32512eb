// Loan files someone else holds, through the whole program: another program
// with the files open ends the run with a word on the normal screen; a lock
// bit left by another station makes start-up wait with a message box.
#include <gtest/gtest.h>

#include <string>

#include "platform/bios_keys.h"
#include "support/platform/deadline.h"
#include "support/platform/foreign_lock.h"
#include "support/app/program_harness.h"

namespace vm::test {
namespace {

class HoldersTest : public ProgramTest {};

TEST_F(HoldersTest, AnotherProgramWithTheFilesOpenEndsTheRunWithAWord) {
    make_numbered_loans(3);
    const auto dat = read_file(dir.file("LENDO.DAT"));
    const auto k01 = read_file(dir.file("LENDO.K01"));
    const std::string in_use = "volmaris: LENDO.DAT in " + dir.path() + " is in use by another program";

    // Held by another open of this process: no process to name.
    {
        ForeignLock other(dir.file("LENDO.DAT"));
        ASSERT_TRUE(other.ok());
        con.key(platform::bios::kEsc);
        {
            const Deadline limit("VOLMARIS to refuse loan files another open of this process holds");
            EXPECT_EQ(run_program(), 255);
        }
        other.release();
        EXPECT_EQ(con.errors(), in_use + "\n");
        EXPECT_EQ(con.pending(), 1u);  // the menu never waited for a key
        EXPECT_NE(con.text(3, 26, 13), "VOLMARIS V1.0");
    }
    // Held by another process: named by its pid.
    {
        reset_all_layers();
        con.clear_script();
        con.clear_errors();
        LockingProcess other(dir.file("LENDO.DAT"));
        ASSERT_TRUE(other.locked());
        {
            const Deadline limit("VOLMARIS to refuse loan files another process holds");
            EXPECT_EQ(run_program(), 255);
        }
        EXPECT_EQ(con.errors(), in_use + " (pid " + std::to_string(other.pid()) + ")\n");
    }
    EXPECT_EQ(read_file(dir.file("LENDO.DAT")), dat);
    EXPECT_EQ(read_file(dir.file("LENDO.K01")), k01);
    EXPECT_FALSE(file_exists(dir.file("MIRVANE.DMP")));

    // Once the other has let go, the program starts as always.
    reset_all_layers();
    con.clear_script();
    con.clear_errors();
    con.key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(con.errors(), "");
}

// A console whose second-long waits stand for another station: at the wait
// numbered `release_at` it clears the lock bit, at `break_at` Ctrl-Break
// arrives; the screen is kept at every wait. A program that waits on after
// kMostWaits waits fails the test, saying so, and its script ends there.
class StationConsole : public platform::ScriptedConsole {
public:
    static constexpr int kMostWaits = 50;
    void delay_ticks(uint32_t n) override {
        platform::ScriptedConsole::delay_ticks(n);
        ++waits;
        if (waits > kMostWaits) {
            ADD_FAILURE() << "the program waited " << kMostWaits << " times for the station's lock on " << path
                          << " (let go at wait " << release_at << ", Ctrl-Break at wait " << break_at
                          << "); its run is ended here";
            throw platform::ScriptExhausted{};
        }
        shown.push_back(video());
        presents_before.push_back(presents());
        if (waits == break_at) set_break_flag(true);
        if (waits == release_at) {
            std::vector<unsigned char> b = read_file(path);
            b[kHeaderFlags] &= static_cast<unsigned char>(~kLockBit);
            write_file(path, b);
        }
    }
    static constexpr size_t kHeaderFlags = 2;
    static constexpr unsigned char kLockBit = 0x01;
    std::string path;
    int waits = 0;
    int release_at = 0;
    int break_at = 0;
    std::vector<platform::VideoMemory> shown;
    std::vector<int> presents_before;
};

std::string text_of(const platform::VideoMemory& v, int row, int col, int len) {
    std::string s;
    for (int c = col; c < col + len; ++c) s.push_back(static_cast<char>(v.at(row, c).ch));
    return s;
}

class LockWaitTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        make_numbered_loans(2);
        station.path = dir.file("LENDO.DAT");
        set_lock_bit();
        station.set_directory(dir.path());
        platform::set_console(&station);
    }
    void TearDown() override {
        platform::set_console(&con);
        ProgramTest::TearDown();
    }
    void set_lock_bit() {
        std::vector<unsigned char> b = read_file(station.path);
        b[StationConsole::kHeaderFlags] |= StationConsole::kLockBit;
        write_file(station.path, b);
    }
    StationConsole station;
};

TEST_F(LockWaitTest, WaitSaysWhyAndGoesAwayWhenTheStationLetsGo) {
    station.release_at = 3;
    platform::VideoMemory menu;
    station.then([&] { menu = station.video(); }).key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    ASSERT_EQ(station.waits, 3);
    for (const platform::VideoMemory& v : station.shown) {
        EXPECT_EQ(text_of(v, 12, 22, 38), "LENDO.DAT is locked by another station");
        EXPECT_EQ(text_of(v, 13, 22, 37), "Waiting for it; Ctrl-C stops the wait");
        EXPECT_EQ(v.at(10, 18).ch, 0xC9);  // the box, rows 10-15, columns 18-63
        EXPECT_EQ(v.at(15, 63).ch, 0xBC);
        EXPECT_EQ(v.at(12, 22).attr, 0x4F);
        EXPECT_EQ(v.at(11, 19).attr, 0x4F);
    }
    EXPECT_GE(station.presents_before[0], 1);  // shown before the first wait
    // Gone once the wait ended: the menu stands on the blank screen.
    EXPECT_EQ(text_of(menu, 3, 26, 13), "VOLMARIS V1.0");
    for (int r = 10; r <= 16; ++r) EXPECT_EQ(text_of(menu, r, 1, 15), std::string(15, ' ')) << r;
    EXPECT_EQ(text_of(menu, 16, 16, 1), "\xC8");
    EXPECT_EQ(menu.at(17, 40).attr, 0x07);
    EXPECT_EQ(text_of(menu, 17, 1, 80), std::string(80, ' '));
}

TEST_F(LockWaitTest, CtrlCInTheWaitAsksToStopOrGoOn) {
    // Enter at the stop prompt goes on waiting.
    station.break_at = 1;
    station.release_at = 3;
    platform::VideoMemory prompt, menu;
    station.then([&] { prompt = station.video(); }).key(platform::bios::kEnter);
    station.then([&] { menu = station.video(); }).key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(station.waits, 3);
    EXPECT_EQ(text_of(prompt, 11, 35, 12), "Program Stop");
    EXPECT_EQ(text_of(prompt, 13, 36, 10), "Ctrl-Break");
    EXPECT_EQ(text_of(station.shown[1], 12, 22, 38), "LENDO.DAT is locked by another station");
    EXPECT_EQ(text_of(menu, 3, 26, 13), "VOLMARIS V1.0");
    EXPECT_EQ(text_of(menu, 12, 18, 46).find("locked"), std::string::npos);

    // Esc there ends the run, the file as it was.
    reset_all_layers();
    station.clear_script();
    station.waits = 0;
    station.release_at = 0;
    station.break_at = 1;
    set_lock_bit();
    const auto before = read_file(station.path);
    station.key(platform::bios::kEsc);
    EXPECT_EQ(run_program(), 0);
    EXPECT_EQ(station.waits, 1);
    EXPECT_EQ(read_file(station.path), before);
}

}  // namespace
}  // namespace vm::test
