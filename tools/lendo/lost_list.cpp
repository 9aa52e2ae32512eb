#include "lost_list.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <unordered_set>

#include "csv.h"
#include "data/loan.h"
#include "folder.h"
#include "platform/cp437.h"

namespace lendo {

using vm::platform::files;
using vm::platform::kDosOk;

namespace {

const std::vector<std::string> kHeader = {"record", "borrower", "tape", "comment"};
using vm::data::LoanRecord;

// Opens the list left by an earlier rebuild: a regular file under the name
// itself, never through a link. False when there is none such.
bool open_earlier(const std::string& path, OpenFile& f) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The name may change hands after lstat, so the open refuses a link, does not wait on a pipe,
    // and the type is checked again on the descriptor.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    *f.put() = fd;
    return true;
}

// What tells two rows of the list apart: the record number and the
// borrower as the key held it.
std::string row_key(const std::string& record, const std::string& borrower) { return record + '\0' + borrower; }

// The rows of an earlier list, by what tells them apart.
std::unordered_set<std::string> earlier_rows(const std::string& text) {
    std::unordered_set<std::string> keys;
    MemorySource src(text);
    CsvReader reader(src);
    CsvRow row;
    for (bool header = true; reader.next(row) == CsvReader::Status::kRecord; header = false)
        if (!header && row.fields.size() >= 2) keys.insert(row_key(row.fields[0], row.fields[1]));
    return keys;
}

// The text of a record field in UTF-8, trailing blanks removed; "" when the
// data file no longer holds the record.
std::string record_field(const vm::data::LostEntry& e, size_t offset, size_t width) {
    if (e.record_bytes.size() < offset + width) return "";
    const char* p = reinterpret_cast<const char*>(e.record_bytes.data()) + offset;
    return vm::platform::cp437_to_utf8(vm::data::field_text(p, width));
}

}  // namespace

std::string lost_borrower(const vm::data::LostEntry& e) {
    const std::string text(e.value.begin(), e.value.end());
    return vm::platform::cp437_to_utf8(vm::data::field_text(text.data(), text.size()));
}

bool write_lost_list(const std::string& dir, const std::vector<vm::data::LostEntry>& lost, size_t& added,
                     std::string& error) {
    added = 0;
    const std::string path = path_in(dir, kLostListName);
    OpenFile f;
    std::string earlier;
    const bool append = open_earlier(path, f);
    if (append && !read_whole(f.get(), earlier)) {
        error = "cannot read " + path;
        return false;
    }
    std::unordered_set<std::string> listed = earlier_rows(earlier);
    std::string rows;
    if (!append) rows = csv_record(kHeader);
    for (const vm::data::LostEntry& e : lost) {
        const std::string record = std::to_string(e.record), borrower = lost_borrower(e);
        if (!listed.insert(row_key(record, borrower)).second) continue;
        rows += csv_record({record, borrower, record_field(e, offsetof(LoanRecord, tape), sizeof(LoanRecord::tape)),
                            record_field(e, offsetof(LoanRecord, comment), sizeof(LoanRecord::comment))});
        ++added;
    }
    if (append && added == 0) return true;
    if (!append && !create_new(path, f, error)) return false;
    if (!earlier.empty() && earlier.back() != '\n') rows.insert(0, "\r\n");
    size_t put = 0;
    if (files().write_at(f.get(), earlier.size(), rows.data(), rows.size(), put) != kDosOk || put != rows.size() ||
        files().commit(f.get()) != kDosOk) {
        error = "cannot write " + path;
        return false;
    }
    f.close();
    return commit_folder(dir, error);
}

}  // namespace lendo
