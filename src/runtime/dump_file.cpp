#include "runtime/dump_file.h"

#include "platform/console.h"
#include "platform/file_service.h"
#include "runtime/report.h"

namespace vm::runtime {

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kOtherKind = "OTHR";
constexpr size_t kSeparatorAt = 3;  // the colon after the line number
constexpr char kSeparator = '|';

// While the dump file is written, a disk or device error is not put to the
// critical-error prompt: the halt has its failure to report already, and a
// prompt about the dump file would stand over a screen that says nothing of
// it. The write fails instead and the halt goes on without it.
using platform::NoCriticalPrompt;

// Appends text to the dump file, created only now that there is something
// to write. A dump file this call created and could not write anything to is
// removed again, so none is left empty. True when all of it was written.
bool append_to_dump(const std::string& text) {
    NoCriticalPrompt quiet;
    platform::FileService& fs = platform::files();
    const std::string path = dump_path();
    platform::Handle h = platform::kNoHandle;
    bool created = false;
    if (fs.open_append(path, h, created) != platform::kDosOk) return false;
    size_t done = 0;
    while (done < text.size()) {
        size_t put = 0;
        if (fs.write(h, text.data() + done, text.size() - done, put) != platform::kDosOk || put == 0) break;
        done += put;
    }
    fs.close(h);
    if (created && done == 0) fs.remove(path);
    return done == text.size();
}

}  // namespace

std::string dump_path() {
    std::string dir = platform::console().current_directory();
    if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir.push_back('/');
    return dir + kDumpFileName;
}

std::string open_file_line(int number, const data::OpenFileInfo& f) {
    const char* kind = f.kind != nullptr ? f.kind : kOtherKind;
    const char state = f.state != '\0' ? f.state : ' ';
    std::string line =
        formatted("%3d: %02X %4.4s %c %-.78s", number, static_cast<unsigned>(f.handle), kind, state, f.path.c_str());
    if (line.size() > kSeparatorAt) line[kSeparatorAt] = kSeparator;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string dump_details() {
    platform::Console& c = platform::console();
    const platform::DosVersion v = c.dos_version();
    std::string out = formatted("Computer  :%s 80%u %s", c.machine_name().c_str(), kProcessor, kCoprocessor);
    out += kLineEnd;
    out += formatted("Oper. Sys.:%u.%u", v.major, v.minor);
    out += kLineEnd;
    const std::vector<data::OpenFileInfo> open = data::open_files();
    if (!open.empty()) {
        out += "Open Files:";
        out += kLineEnd;
        int n = 0;
        for (const data::OpenFileInfo& f : open) {
            out += open_file_line(++n, f);
            out += kLineEnd;
        }
    }
    out += kDumpEnd;
    out += kLineEnd;
    return out;
}

bool write_dump(const std::string& report) {
    if (!append_to_dump(report)) return false;
    return append_to_dump(dump_details());
}

bool append_dump_line(const std::string& line) { return append_to_dump(line + kLineEnd); }

}  // namespace vm::runtime
