// The host settings block handed over through the inter-application area.
#include <gtest/gtest.h>

#include <vector>

#include "platform/failure.h"
#include "runtime/host_block.h"
#include "runtime_fixture.h"
#include "screen/entry.h"
#include "screen/keyboard.h"
#include "screen/settings.h"

namespace vm::test {
namespace {

constexpr uint32_t kSegment = 0x9000;
constexpr uint32_t kOffset = 0x0010;
constexpr uint32_t kLinear = kSegment * 16 + kOffset;

// A block with settings different from every default.
std::vector<uint8_t> host_image() {
    std::vector<uint8_t> b(400, 0);
    b[0] = 0x77;
    b[1] = 0xD7;
    b[4] = 0x12;  // status word, set to -1 when the block is used
    b[5] = 0x34;
    b[322] = 1;     // box style
    b[323] = 3;     // border
    b[341] = 0x1F;  // message attribute
    b[342] = 1;     // insert mode
    b[343] = 0x22;  // blank delay 0x0222 ticks
    b[344] = 0x02;
    b[345] = 0;  // sound off
    b[346] = 1;  // enhanced keyboard
    b[347] = 0;  // Num Lock control off
    for (int i = 324; i <= 340; ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}

// The area pointing at segment:offset, with a correct checksum.
std::array<uint8_t, 16> area_for(uint32_t segment, uint32_t offset, uint8_t count = 4) {
    std::array<uint8_t, 16> a{};
    a[0] = 0xE6;
    a[1] = count;
    a[2] = offset & 0xFF;
    a[3] = (offset >> 8) & 0xFF;
    a[4] = segment & 0xFF;
    a[5] = (segment >> 8) & 0xFF;
    if (count + 2 >= 16) return a;  // no room for a checksum byte
    uint8_t x = 0;
    for (int i = 0; i < count + 2; ++i) x ^= a[i];
    a[count + 2] = x;
    return a;
}

struct Seen {
    screen::ScreenSettings screen;
    bool insert = false;
    uint8_t border = 0;
    bool present = false;
    bool ran = false;
};
Seen g_seen;
void capture() {
    g_seen.screen = screen::screen_settings();
    g_seen.insert = screen::insert_mode();
    g_seen.border = platform::console().border();
    g_seen.present = runtime::host_block_present();
    g_seen.ran = true;
    screen::set_insert_mode(false);  // as Ins in a field would
}

class HostBlockTest : public RuntimeTest {
protected:
    Seen start(const std::string& tail = "") {
        g_seen = Seen{};
        runtime::set_host_memory(kLinear, block);
        EXPECT_EQ(run_program(tail, capture), 0);
        EXPECT_TRUE(g_seen.ran);
        return g_seen;
    }
    std::vector<uint8_t> block = host_image();
};

TEST_F(HostBlockTest, ValidBlockReplacesTheDefaults) {
    con.iac() = area_for(kSegment, kOffset);
    const Seen s = start();
    EXPECT_TRUE(s.present);
    EXPECT_EQ(s.screen.message_attr, 0x1F);
    EXPECT_EQ(s.screen.box_style, 1);
    EXPECT_EQ(s.screen.blank_delay_ticks, 0x0222u);
    EXPECT_FALSE(s.screen.sound);
    EXPECT_TRUE(s.screen.enhanced_keyboard);
    EXPECT_FALSE(s.screen.numlock_control);
    EXPECT_TRUE(s.screen.insert_mode_start);
    EXPECT_TRUE(s.insert);
    EXPECT_EQ(s.border, 3);
    EXPECT_EQ(runtime::host_settings().colours[0], 324 & 0xFF);
    EXPECT_EQ(runtime::host_settings().colours[16], 340 & 0xFF);
    // Status word -1, and byte 342 written back with the insert mode at the end.
    EXPECT_EQ(block[4], 0xFF);
    EXPECT_EQ(block[5], 0xFF);
    EXPECT_EQ(block[342], 0);
}

TEST_F(HostBlockTest, OptionsApplyOverTheHostSettings) {
    con.iac() = area_for(kSegment, kOffset);
    Seen s = start("B=Y V=2 E=N");
    EXPECT_TRUE(s.screen.sound);
    EXPECT_EQ(s.screen.blank_delay_ticks, 2184u);
    EXPECT_TRUE(s.screen.enhanced_keyboard);  // anything but Y: the host's setting
    reset_runtime_layers();
    con.iac() = area_for(kSegment, kOffset);
    s = start("L=maybe");
    EXPECT_FALSE(s.screen.numlock_control);  // unchanged from the host's
}

TEST_F(HostBlockTest, InsertModeIsWrittenBackAsItStands) {
    block[342] = 0;
    con.iac() = area_for(kSegment, kOffset);
    g_seen = Seen{};
    runtime::set_host_memory(kLinear, block);
    EXPECT_EQ(run_program("", [] { screen::set_insert_mode(true); }), 0);
    EXPECT_EQ(block[342], 1);
}

struct BadArea {
    const char* what;
    std::array<uint8_t, 16> area;
};

TEST_F(HostBlockTest, AnyFailingTestLeavesTheDefaults) {
    std::vector<BadArea> cases;
    std::array<uint8_t, 16> a = area_for(kSegment, kOffset);
    a[0] = 0xE7;
    cases.push_back({"marker", a});
    cases.push_back({"zero count", area_for(kSegment, kOffset, 0)});
    a = area_for(kSegment, kOffset);
    a[6] ^= 1;
    cases.push_back({"checksum", a});
    cases.push_back({"address", area_for(kSegment, kOffset + 2)});
    cases.push_back({"count past the area", area_for(kSegment, kOffset, 14)});
    cases.push_back({"zeroed area", std::array<uint8_t, 16>{}});
    for (const BadArea& c : cases) {
        reset_runtime_layers();
        block = host_image();
        con.iac() = c.area;
        const Seen s = start();
        EXPECT_FALSE(s.present) << c.what;
        EXPECT_EQ(s.screen.message_attr, 0x4F) << c.what;
        EXPECT_TRUE(s.screen.sound) << c.what;
        EXPECT_EQ(s.screen.blank_delay_ticks, 10920u) << c.what;
        EXPECT_FALSE(s.insert) << c.what;
        EXPECT_EQ(block[4], 0x12) << c.what;  // the block is not touched
        EXPECT_EQ(block[342], 1) << c.what;
    }
}

TEST_F(HostBlockTest, WrongSignatureLeavesTheDefaults) {
    block[1] = 0xD8;
    con.iac() = area_for(kSegment, kOffset);
    const Seen s = start();
    EXPECT_FALSE(s.present);
    EXPECT_EQ(s.screen.message_attr, 0x4F);
    EXPECT_EQ(block[4], 0x12);
}

TEST_F(HostBlockTest, BlockTooShortToHoldTheSettingsIsNotUsed) {
    block.resize(347);
    con.iac() = area_for(kSegment, kOffset);
    const Seen s = start();
    EXPECT_FALSE(s.present);
    EXPECT_EQ(block[4], 0x12);
}

TEST_F(HostBlockTest, ChecksumCoversTheCountGiven) {
    // n = 13 reaches byte 15, the last of the area.
    con.iac() = area_for(kSegment, kOffset, 13);
    EXPECT_TRUE(start().present);
}

TEST_F(HostBlockTest, HaltSetsTheStatusWordAgain) {
    con.iac() = area_for(kSegment, kOffset);
    runtime::set_host_memory(kLinear, block);
    con.then([this] {
           block[4] = 0;
           block[5] = 0;
       })
        .key(platform::bios::kEnter)
        .key(platform::bios::kEnter);
    // The key wait in the procedure lets the script clear the status word
    // before the halt.
    EXPECT_EQ(run_program("",
                          [] {
                              screen::read_key();
                              platform::halt(35, "S");
                          }),
              255);
    EXPECT_EQ(block[4], 0xFF);
    EXPECT_EQ(block[5], 0xFF);
}

}  // namespace
}  // namespace vm::test
