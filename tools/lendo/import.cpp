// lendo import: the loans of a CSV or JSON lines file added to the loan
// files, all of them or none.
//
// The input is read twice. The first reading checks every row (and, unless
// duplicates are allowed, keeps a digest of each to find a loan that is
// there twice, in the file or in the folder); nothing is written when any
// row is bad. The second reading adds the rows, through the same ADD as the
// form, to a copy of both files in the staging folder (its writes kept in
// memory a bounded number of pages at a time and written out before the
// switch: import_files.h), which is then switched in over the folder's
// files (data/file_swap.h). The folder's data
// file is held with the exclusive lock from the first reading to the end.
// A kill or a power cut at any moment leaves the old loans or all the new
// ones; what an interrupted import left is finished or removed by the next
// start of lendo or VOLMARIS. Memory does not grow with the input but for
// the 16-byte digest a row.
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "commands.h"
#include "csv.h"
#include "import_csv.h"
#include "import_json.h"
#include "data/declaration.h"
#include "data/file_swap.h"
#include "data/folder_lock.h"
#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "folder.h"
#include "import_files.h"
#include "import_rows.h"
#include "loan_walk.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "row_digest.h"
#include "errors.h"

namespace lendo {

namespace {

using vm::data::LoanRecord;
using vm::platform::FileService;
using vm::platform::Handle;

constexpr size_t kShownProblems = 50;

// The problems found, the lowest lines kept up to a number, all counted.
class ProblemList {
public:
    void add(int line, const std::string& text) {
        ++total_;
        kept_.emplace_back(line, text);
        if (kept_.size() >= 2 * kShownProblems) trim();
    }
    size_t count() const { return total_; }
    void print(const std::string& file, std::ostream& err) {
        trim();
        for (const auto& [line, text] : kept_) err << file << ":" << line << ": " << text << "\n";
        if (total_ > kept_.size()) err << "lendo: " << total_ - kept_.size() << " more problems not shown\n";
    }

private:
    void trim() {
        std::stable_sort(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (kept_.size() > kShownProblems) kept_.resize(kShownProblems);
    }
    std::vector<std::pair<int, std::string>> kept_;
    size_t total_ = 0;
};

// The input file, and for an input that cannot be read twice (a pipe) a
// copy of what the first reading read, for the second.
class FileSource : public ByteSource {
public:
    FileSource(std::FILE* in, std::FILE* copy) : in_(in), copy_(copy) {}
    size_t read(char* buf, size_t n) override {
        const size_t got = std::fread(buf, 1, n, in_);
        if (got < n && std::ferror(in_)) failed_ = true;
        if (copy_ != nullptr && got > 0 && std::fwrite(buf, 1, got, copy_) != got) failed_ = true;
        return got;
    }
    bool failed() const { return failed_; }

private:
    std::FILE* in_;
    std::FILE* copy_;
    bool failed_ = false;
};

struct FileCloser {
    std::FILE* f = nullptr;
    bool owned = true;
    ~FileCloser() {
        if (f != nullptr && owned) std::fclose(f);
    }
};

// A file service put in place for a scope, the one before it put back.
class FilesInUse {
public:
    explicit FilesInUse(FileService* fs) : before_(&vm::platform::files()) { vm::platform::set_files(fs); }
    ~FilesInUse() { vm::platform::set_files(before_); }
    FilesInUse(const FilesInUse&) = delete;
    FilesInUse& operator=(const FilesInUse&) = delete;

private:
    FileService* before_;
};

// The staged copy of the loan files, with a record area of its own.
struct StagedLoans {
    LoanRecord record;
    vm::data::KeyedFile file{vm::data::loan_declaration(), reinterpret_cast<uint8_t*>(&record)};
    StagedLoans() = default;
    StagedLoans(const StagedLoans&) = delete;
    StagedLoans& operator=(const StagedLoans&) = delete;
    ~StagedLoans() { file.reset(); }
};

// Removes the staging folder on the way out unless the switch was decided.
struct StagingGuard {
    std::string dir;
    bool armed = false;
    ~StagingGuard() {
        if (armed) vm::data::discard_staging(dir);
    }
};

// The first bytes of an input, looked at to tell its format, and then read
// again as part of it.
class PeekedSource : public ByteSource {
public:
    static constexpr size_t kPeek = 4096;
    explicit PeekedSource(ByteSource& in) : in_(in) {
        char buf[kPeek];
        while (head_.size() < kPeek) {
            const size_t got = in_.read(buf, kPeek - head_.size());
            if (got == 0) break;
            head_.append(buf, got);
        }
    }
    std::string_view head() const { return head_; }
    size_t read(char* buf, size_t n) override {
        if (at_ < head_.size()) {
            const size_t k = std::min(n, head_.size() - at_);
            std::memcpy(buf, head_.data() + at_, k);
            at_ += k;
            return k;
        }
        return in_.read(buf, n);
    }

private:
    ByteSource& in_;
    std::string head_;
    size_t at_ = 0;
};

// The reading of the rows in the format the input has.
std::unique_ptr<RowSource> row_source(ByteSource& in, ImportFormat format, const ImportOptions& options) {
    if (format == ImportFormat::kJson) return std::make_unique<JsonRows>(in, options.ignored);
    return std::make_unique<CsvRows>(in, CsvImportOptions{options.separator, options.ignored});
}

// One reading of the input: every row checked. Each good row's loan goes to
// `good`; the problems to `problems`.
void read_rows(RowSource& rows, ProblemList& problems, const std::function<void(const LoanRecord&, int)>& good) {
    ImportRow row;
    std::vector<RowProblem> found;
    std::vector<std::string> texts;
    LoanRecord loan;
    for (;;) {
        found.clear();
        const bool more = rows.next(row, found);
        for (const RowProblem& p : found) problems.add(p.line, p.text);
        if (!more) return;
        texts.clear();
        if (check_row(row, loan, texts)) {
            good(loan, row.line);
        } else {
            for (const std::string& t : texts) problems.add(row.line, t);
        }
    }
}

// The record area's loan as an import row of the same loan would be.
LoanRecord normalised(const LoanRecord& r) {
    LoanRecord n;
    vm::data::set_field(n.borrow, sizeof n.borrow, vm::data::field_text(r.borrow, sizeof r.borrow));
    vm::data::set_field(n.tape, sizeof n.tape, vm::data::field_text(r.tape, sizeof r.tape));
    vm::data::set_field(n.comment, sizeof n.comment, vm::data::field_text(r.comment, sizeof r.comment));
    return n;
}

std::string loans(uint32_t n) { return std::to_string(n) + (n == 1 ? " loan" : " loans"); }

int add_and_switch(const std::string& file, const std::string& dir, std::FILE* input, std::FILE* copy, bool exists,
                   ImportFormat format, const ImportOptions& options, uint32_t rows, const DigestTable& digests,
                   std::ostream& out, std::ostream& err);

}  // namespace

int import_command(const std::string& file, const std::string& dir, const ImportOptions& options, std::ostream& out,
                   std::ostream& err) {
    if (!folder_ok(dir, err)) return kExitUnusable;
    FileCloser input;
    if (file == "-") {
        input.f = stdin;
        input.owned = false;
    } else {
        input.f = std::fopen(file.c_str(), "rb");
    }
    struct stat st;
    if (input.f == nullptr || ::fstat(::fileno(input.f), &st) != 0) {
        err << "lendo: cannot read " << file << ": " << std::strerror(errno) << "\n";
        return kExitUnusable;
    }
    if (S_ISDIR(st.st_mode)) {
        err << "lendo: cannot read " << file << ": it is a folder\n";
        return kExitUnusable;
    }
    FileCloser copy;
    if (!S_ISREG(st.st_mode)) {
        copy.f = std::tmpfile();
        if (copy.f == nullptr) {
            err << "lendo: cannot keep a copy of the input for its second reading: " << std::strerror(errno) << "\n";
            return kExitUnusable;
        }
    }

    LoanFilesOpen files_open;
    bool exists = false;
    if (int e = open_loan_files(dir, Access::kWrite, true, exists, err)) return e;

    // The first reading: every row checked, nothing written.
    ProblemList problems;
    DigestTable digests;
    digests.set_keep_rows(!options.allow_duplicates);
    uint32_t rows = 0;
    ImportFormat format = options.format;
    std::string hint;
    {
        FileSource file_src(input.f, copy.f);
        PeekedSource src(file_src);
        if (format == ImportFormat::kAuto)
            format = looks_like_json(src.head()) ? ImportFormat::kJson : ImportFormat::kCsv;
        if (format == ImportFormat::kJson && options.separator_given) {
            err << "lendo: --separator is for CSV input, and " << file << " is JSON lines; nothing was imported\n";
            return kExitUnusable;
        }
        const std::unique_ptr<RowSource> reading = row_source(src, format, options);
        read_rows(*reading, problems, [&](const LoanRecord& loan, int line) {
            digests.add(loan, static_cast<uint32_t>(line));
            ++rows;
        });
        hint = reading->hint();
        if (file_src.failed()) {
            err << "lendo: cannot read " << file << "\n";
            return kExitUnusable;
        }
    }
    bool duplicate = false;  // a row was refused as a loan there already
    if (!options.allow_duplicates) {
        digests.sort();
        digests.repeats([&](uint32_t line, uint32_t first) {
            duplicate = true;
            problems.add(static_cast<int>(line),
                         "the same loan (borrower, tape and comment) as line " + std::to_string(first));
        });
        if (exists) {
            walk_record_order([&](uint32_t n) {
                if (uint32_t line = digests.take_first(normalised(vm::data::RECORD()))) {
                    duplicate = true;
                    problems.add(static_cast<int>(line), "the same loan (borrower, tape and comment) as record " +
                                                             std::to_string(n) + " in the folder");
                }
            });
        }
    }
    if (problems.count() != 0) {
        problems.print(file, err);
        if (!hint.empty()) err << "lendo: " << hint << "\n";
        err << "lendo: nothing was imported";
        if (duplicate) err << " (--allow-duplicates imports loans that are there already)";
        err << "\n";
        return kExitProblem;
    }
    if (rows == 0 && exists) {
        out << "imported 0 loans\n";
        return kExitSound;
    }

    // The second reading: the rows added to a copy of the files. A halt of
    // the data layer there is a failure to write the copy: the folder's
    // files are as they were, and the copy goes on the way out.
    try {
        return add_and_switch(file, dir, input.f, copy.f, exists, format, options, rows, digests, out, err);
    } catch (const HaltedRun& h) {
        err << "lendo: the copy of the loan files in " << vm::data::staging_folder(dir)
            << " cannot be written: " << error_message(h.code);
        if (!h.subject.empty()) err << ": " << h.subject;
        if (vm::platform::dos_error() != 0) err << " (" << dos_error_message(vm::platform::dos_error()) << ")";
        err << "; nothing was imported\n";
        return kExitUnusable;
    }
}

namespace {

int add_and_switch(const std::string& file, const std::string& dir, std::FILE* input, std::FILE* copy, bool exists,
                   ImportFormat format, const ImportOptions& options, uint32_t rows, const DigestTable& digests,
                   std::ostream& out, std::ostream& err) {
    std::string error;
    // In a folder without loan files nothing of the folder's is held: the
    // folder lock keeps another program from taking the new staging folder
    // for what an interrupted import left, until the staged data file is
    // held.
    std::optional<vm::data::FolderLock> making;
    if (!exists) {
        making.emplace(path_in(vm::data::loan_folder(dir), kDataFileName), true);
        if (making->contended()) {
            err << "lendo: " << in_use_message(dir, 0) << "\n";
            return kExitUnusable;
        }
    }
    StagingGuard staging{dir};
    if (uint16_t e = vm::data::stage_files(dir, exists, error)) {
        err << "lendo: " << error << ": " << dos_error_message(e) << "; nothing was imported\n";
        return kExitUnusable;
    }
    staging.armed = true;
    StagedLoans staged;
    staged.file.set_folder(vm::data::staging_folder(dir));
    // No one else uses the staged copy: its adds go straight to it.
    staged.file.set_journaled(false);
    if (uint16_t e = exists ? vm::data::OPEN(staged.file) : vm::data::CREATE(staged.file)) {
        err << "lendo: cannot open the copy of the loan files in " << vm::data::staging_folder(dir) << ": "
            << error_message(e) << "; nothing was imported\n";
        return kExitUnusable;
    }
    making.reset();
    std::FILE* again = copy != nullptr ? copy : input;
    std::clearerr(again);
    if (std::fseek(again, 0, SEEK_SET) != 0) {
        err << "lendo: cannot read " << file << " a second time; nothing was imported\n";
        return kExitUnusable;
    }
    ProblemList later;
    uint32_t added = 0;
    uint64_t fingerprint = 0;
    bool read_failed = false;
    {
        StagedWrites quick(vm::platform::files());
        FilesInUse use(&quick);
        FileSource src(again, nullptr);
        const std::unique_ptr<RowSource> reading = row_source(src, format, options);
        read_rows(*reading, later, [&](const LoanRecord& loan, int) {
            fingerprint = digests.next_fingerprint(fingerprint, loan);
            ++added;
            staged.record = loan;
            if (vm::data::ADD(staged.file) != 0) read_failed = true;
        });
        read_failed = read_failed || src.failed();
        if (uint16_t e = quick.flush()) {
            err << "lendo: the copy of the loan files in " << vm::data::staging_folder(dir)
                << " cannot be written: " << dos_error_message(e) << "; nothing was imported\n";
            return kExitUnusable;
        }
    }
    if (read_failed || later.count() != 0 || added != rows || fingerprint != digests.fingerprint()) {
        err << "lendo: " << file
            << " changed while it was being imported, or cannot be read again; nothing was "
               "imported\n";
        return kExitUnusable;
    }

    bool decided = false;
    if (uint16_t e = vm::data::switch_in(dir, error, &decided, exists)) {
        err << "lendo: " << error << ": " << dos_error_message(e);
        if (decided) {
            staging.armed = false;
            err << "\n";
        } else {
            err << "; nothing was imported\n";
        }
        return kExitUnusable;
    }
    staging.armed = false;
    out << "imported " << loans(rows) << "\n";
    return kExitSound;
}

}  // namespace

}  // namespace lendo
