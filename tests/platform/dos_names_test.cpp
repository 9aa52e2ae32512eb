// Which entry of a folder a DOS name means: the exact name, else the spelling
// that sorts first byte by byte, whatever order the entries were made in.
#include "platform/dos_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/platform/temp_dir.h"

namespace vm::platform {
namespace {

TEST(DosNames, TheExactNameElseTheFirstSpellingByteWise) {
    struct Case {
        std::vector<std::string> entries;  // made in this order
        const char* name;
        const char* want;  // nullptr: none
    };
    const Case cases[] = {
        {{"LENDO.DAT"}, "LENDO.DAT", "LENDO.DAT"},
        {{"lendo.dat"}, "LENDO.DAT", "lendo.dat"},
        {{"lendo.dat", "Lendo.dat"}, "LENDO.DAT", "Lendo.dat"},
        {{"Lendo.dat", "lendo.dat"}, "LENDO.DAT", "Lendo.dat"},
        {{"lendo.dat", "LENDO.DAT", "Lendo.dat"}, "LENDO.DAT", "LENDO.DAT"},
        {{"lendo.dat", "Lendo.DAT", "LENDO.dat"}, "LENDO.DAT", "LENDO.dat"},
        // A mixed name asked for: its own spelling first, though another sorts before it.
        {{"TAPE.HLP", "Tape.hlp"}, "Tape.hlp", "Tape.hlp"},
        {{"TAPE.HLP", "tape.hlp"}, "Tape.hlp", "TAPE.HLP"},
        {{"LENDO.K01", "LENDO.DAT.bak"}, "LENDO.DAT", nullptr},
        {{}, "LENDO.DAT", nullptr},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        std::string made;
        for (const std::string& e : c.entries) {
            test::write_file(dir.file(e), {1});
            made += e + " ";
        }
        SCOPED_TRACE(made + "-> " + c.name);
        std::string entry = "untouched";
        const bool found = entry_for_dos_name(dir.path(), c.name, entry);
        EXPECT_EQ(found, c.want != nullptr);
        EXPECT_EQ(entry, c.want != nullptr ? c.want : "untouched");
    }
    // A folder that cannot be read, or an empty name, matches nothing.
    std::string entry;
    EXPECT_FALSE(entry_for_dos_name("/nonexistent-folder", "LENDO.DAT", entry));
    test::TempDir dir;
    EXPECT_FALSE(entry_for_dos_name(dir.path(), "", entry));
}

}  // namespace
}  // namespace vm::platform
