/*
 * Keeps the list of lost key entries, either adding to an earlier list or starting a new one. The
 * rows are composed in memory and compared with the earlier text first; then they are written in
 * one call, and the file is committed before its folder.
 */
#include "lost_list.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "csv.h"
#include "data/loan.h"
#include "folder.h"
#include "platform/cp437.h"

namespace lendo {

using vm::platform::files;
using vm::platform::kDosOk;

namespace {

const std::vector<std::string> kHeader = {"record", "borrower"};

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

// Whether text holds row as a whole line.
bool holds_row(const std::string& text, const std::string& row) {
    // A match must begin a line, or "12,smith" would be found inside "112,smith".
    return text.compare(0, row.size(), row) == 0 || text.find("\n" + row) != std::string::npos;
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
    std::string rows;
    if (!append) rows = csv_record(kHeader);
    for (const vm::data::LostEntry& e : lost) {
        const std::string row = csv_record({std::to_string(e.record), lost_borrower(e)});
        // Looking in rows as well drops an entry that occurs twice in lost.
        if (holds_row(earlier, row) || holds_row(rows, row)) continue;
        rows += row;
        ++added;
    }
    if (append && added == 0) return true;
    if (!append && !create_new(path, f, error)) return false;
    // Ends an unfinished last line, which the first new row would otherwise join.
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
