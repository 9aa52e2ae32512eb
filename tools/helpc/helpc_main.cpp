// helpc: compiles a help source into a help file, or lists a help file.
//
//   helpc SOURCE -o OUT [--layout cell|plane]
//   helpc --dump FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "helpc.h"

namespace {

constexpr const char* kUsage =
    "usage: helpc SOURCE -o OUT [--layout cell|plane]\n"
    "       helpc --dump FILE\n";

// Gives back the exit code 2 so that main can return it directly; 1 is kept for a correct command
// line whose work failed.
int usage_error(const std::string& what) {
    std::fprintf(stderr, "helpc: %s\n%s", what.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, output, dump;
    // Stays empty unless --layout is given, which leaves the choice to the source's own layout
    // line.
    std::optional<vm::helpc::Layout> layout;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            // Help ends the run at once, so arguments after it are not looked at.
            return 0;
        } else if (a == "-o" && i + 1 < argc) {
            // Stepping `i` here uses up the value, so the loop does not take it for the source. An
            // -o at the very end has no value and falls through to the unknown option message.
            output = argv[++i];
        } else if (a == "--dump" && i + 1 < argc) {
            dump = argv[++i];
        } else if (a == "--layout" && i + 1 < argc) {
            const std::string v = argv[++i];
            if (v == "cell") {
                layout = vm::helpc::Layout::kCellPair;
            } else if (v == "plane") {
                layout = vm::helpc::Layout::kPlane;
            } else {
                return usage_error("--layout is cell or plane, not \"" + v + "\"");
            }
        } else if (!a.empty() && a[0] == '-') {
            return usage_error("unknown option \"" + a + "\"");
        } else if (source.empty()) {
            source = a;
        } else {
            return usage_error("one source at a time");
        }
    }

    std::string error;
    // Listing and compiling exclude each other; a file name after --dump selects listing, and
    // nothing below this block runs then.
    if (!dump.empty()) {
        if (!source.empty() || !output.empty()) return usage_error("--dump takes only the file to list");
        std::string text;
        if (!vm::helpc::dump_help_file(dump, text, error)) {
            std::fprintf(stderr, "helpc: %s\n", error.c_str());
            return 1;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    if (source.empty() || output.empty()) return usage_error("a source and -o OUT are needed");

    // Binary mode hands the bytes over unchanged; the parser removes a carriage return at the end
    // of a line itself.
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "helpc: %s: cannot be read\n", source.c_str());
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> bytes;
    if (!vm::helpc::compile_help(text, source, layout, bytes, error)) {
        // No "helpc:" in front here: the parser's messages already begin with the source name and
        // line.
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Written under a temporary name and renamed, so a failed write never
    // leaves a half help file under the real name.
    const std::string tmp = output + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so the test below sees a late write error as
        // well as a failed open or write. It must come before the test and the rename.
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            std::fprintf(stderr, "helpc: %s: cannot be written\n", output.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), output.c_str()) != 0) {
        // The temporary file is removed on this path too, so a failed rename does not leave it
        // behind.
        std::remove(tmp.c_str());
        std::fprintf(stderr, "helpc: %s: cannot be written\n", output.c_str());
        return 1;
    }
    return 0;
}
