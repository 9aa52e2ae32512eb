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

// Opens the dump file at its end, or creates it when there is none. An
// existing file that cannot be opened is never created over: that would
// throw away the reports already in it.
bool open_dump(platform::Handle& h) {
    platform::FileService& fs = platform::files();
    const std::string path = dump_path();
    const uint16_t err = fs.open(path, false, h);
    if (err == platform::kDosOk) {
        uint64_t pos = 0;
        if (fs.seek(h, 0, platform::Whence::kEnd, pos) == platform::kDosOk) return true;
        fs.close(h);
        return false;
    }
    if (err != platform::kDosFileNotFound) return false;
    return fs.create(path, h) == platform::kDosOk;
}

void append_to_dump(const std::string& text) {
    platform::Handle h = platform::kNoHandle;
    if (!open_dump(h)) return;
    size_t put = 0;
    platform::files().write(h, text.data(), text.size(), put);
    platform::files().close(h);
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
    std::string line = formatted("%3d: %02X %4.4s %c %-.78s", number, static_cast<unsigned>(f.handle), kind,
                                 state, f.path.c_str());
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

void write_dump(const std::string& report) {
    append_to_dump(report);
    append_to_dump(dump_details());
}

}  // namespace vm::runtime
