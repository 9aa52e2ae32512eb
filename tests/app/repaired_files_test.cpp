// The whole program on loan files lendo rebuild repaired: an add through the
// form goes into a free slot and the table lists it, where before the repair
// the same add halted on the damage instead of overwriting a loan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bios_keys.h"
#include "platform/le.h"
#include "program_faults.h"

namespace vm::test::faults {
namespace {

using RepairedFilesTest = ProgramFaultTest;

constexpr size_t kSlot = 75;
constexpr size_t kFirstSlot = 191;
constexpr size_t kFreeHead = 33;

void patch32(const std::string& path, size_t at, uint32_t v) {
    std::vector<unsigned char> b = read_file(path);
    ASSERT_LE(at + 4, b.size());
    platform::put32(b.data() + at, v);
    write_file(path, b);
}

// Four adds through the form, from the menu ("Newcomer 1" ... "Newcomer
// 4"); Esc twice goes back to the menu and ends the run. free_chain has
// three free slots: the fourth add goes past them.
constexpr int kAdds = 4;
void add_through_the_form(platform::ScriptedConsole& s) {
    s.key(platform::bios::kEnter);
    for (int i = 1; i <= kAdds; ++i)
        s.key(platform::bios::kIns)
            .type("Newcomer " + std::to_string(i))
            .key(platform::bios::kEnter)
            .type("NEW")
            .key(platform::bios::kEnter)
            .key(platform::bios::kEnter);
    s.key(platform::bios::kEsc).key(platform::bios::kEsc);
}

// The loans of before are all there, unchanged.
void expect_kept(const Loans& before, const Loans& after) {
    for (const auto& [n, l] : before) {
        const auto it = after.find(n);
        if (it == after.end()) ADD_FAILURE() << "loan " << n << " " << describe(l) << " is gone";
        else EXPECT_EQ(it->second, l) << "loan " << n << " was overwritten";
    }
}

// Free chains that run through a live slot (free_chain: 7, 11, 3 with
// twenty loans): a deleted slot's link, the header's head, the last link.
struct ChainDamage {
    const char* name;
    size_t at;  // the link's offset in LENDO.DAT
    uint32_t live;
};
const ChainDamage kChainDamages[] = {
    {"a deleted slot's link names a loan", kFirstSlot + 10 * kSlot + 1, 8},
    {"the chain's head is a loan", kFreeHead, 5},
    {"the chain's last link names a loan", kFirstSlot + 2 * kSlot + 1, 20},
};

TEST_F(RepairedFilesTest, AFreeChainThroughALoanIsRepairedAndTheProgramsAddsTakeFreeSlots) {
    for (const ChainDamage& c : kChainDamages) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const Case shape{c.name, free_chain, Op::kAdd, 0, {}, 1, 0};
        const Loans before = build(shape, d.path());
        patch32(d.file("LENDO.DAT"), c.at, c.live);
        const FileImages damaged = FileImages::of(d.path());

        // Damaged, the add that would take the loan's slot halts before it
        // writes anything: the loan stays, and so do the adds before it.
        {
            ScratchDir copy;
            damaged.put(copy.path());
            {
                RunScope scope;
                const int code = run_program(copy.path(), quick, [](platform::ScriptedConsole& s) {
                    add_through_the_form(s);
                    for (int i = 0; i < 4; ++i) s.key(platform::bios::kEnter);  // the halt report's pages
                });
                EXPECT_EQ(code, 255);
                EXPECT_EQ(dump_code(copy.path()), 36);
            }
            Loans after;
            std::vector<uint32_t> order;
            read_back(copy.path(), after, order);
            expect_kept(before, after);
        }

        const Lendo rebuild = lendo("rebuild", d.path());
        ASSERT_EQ(rebuild.code, 0) << rebuild.out;
        EXPECT_NE(rebuild.out.find("the free chain was broken"), std::string::npos) << rebuild.out;
        {
            RunScope scope;
            EXPECT_EQ(run_program(d.path(), quick, add_through_the_form), 0);
            EXPECT_FALSE(file_exists(d.file("MIRVANE.DMP")));
        }
        Loans after;
        std::vector<uint32_t> order;
        read_back(d.path(), after, order);
        expect_kept(before, after);
        std::vector<uint32_t> added;
        for (const auto& [n, l] : after)
            if (l.borrow.rfind("Newcomer", 0) == 0) added.push_back(n);
        EXPECT_EQ(added, (std::vector<uint32_t>{3, 7, 11, 21})) << "the free slots, then past the end";
        EXPECT_EQ(order, key_order_of(after));
        EXPECT_EQ(lendo("check", d.path()).code, 0);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace vm::test::faults
