// lendo import: the loans of a CSV or JSON lines file added to the loan
// files, all of them or none.
//
// The input is read twice. The first reading checks every row (and, unless
// duplicates are allowed, keeps a digest of each to find a loan that is
// there twice, in the file or in the folder); nothing is written when any
// row is bad. The second reading adds the rows to a copy of both files in
// the staging folder, each placed as ADD places a loan and the key built
// anew from its entries (bulk_add.h), which is then switched in over the
// folder's files (data/file_swap.h). The folder's data
// file is held with the exclusive lock from the first reading to the end.
// A kill or a power cut at any moment leaves the old loans or all the new
// ones; what an interrupted import left is finished or removed by the next
// start of lendo or VOLMARIS. Memory does not grow with the input but for
// the 16-byte digest a row (the key's entries are sorted in bounded memory,
// entry_sort.h).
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
#include "bulk_add.h"
#include "folder.h"
#include "import_rows.h"
#include "loan_walk.h"
#include "platform/failure.h"
#include "platform/file_service.h"
#include "platform/path_parts.h"
#include "progress.h"
#include "row_digest.h"
#include "errors.h"

namespace lendo {

namespace {

using vm::data::LoanRecord;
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
        read_ += got;
        if (count_) progress().done(read_);
        return got;
    }
    // The bytes read so far go to the progress as they are read.
    void count() { count_ = true; }
    bool failed() const { return failed_; }

private:
    std::FILE* in_;
    std::FILE* copy_;
    bool failed_ = false;
    bool count_ = false;
    uint64_t read_ = 0;
};

struct FileCloser {
    std::FILE* f = nullptr;
    bool owned = true;
    ~FileCloser() {
        if (f != nullptr && owned) std::fclose(f);
    }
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

// The rows' key values as the first reading passes them: how many the key
// keeps, and whether each comes after the one before it (so that, added in
// that order to empty files, their entries come in key order).
class KeyWatch {
public:
    void see(const LoanRecord& loan) {
        vm::data::build_key_value(key_, reinterpret_cast<const uint8_t*>(&loan), value_.data());
        if (!(key_.flags & vm::data::kKeyBlanks) && vm::data::key_value_blank(value_.data(), value_.size())) return;
        if (keyed_ > 0 && value_ < last_) in_order_ = false;
        last_ = value_;
        ++keyed_;
    }
    uint32_t keyed() const { return keyed_; }
    bool in_order() const { return in_order_; }

private:
    const vm::data::KeyDecl& key_ = vm::data::loan_declaration().keys.at(0);
    std::vector<uint8_t> value_ = std::vector<uint8_t>(key_.length()), last_ = value_;
    uint32_t keyed_ = 0;
    bool in_order_ = true;
};

int add_and_switch(const std::string& file, const std::string& dir, std::FILE* input, std::FILE* copy, bool exists,
                   ImportFormat format, const ImportOptions& options, uint32_t rows, const KeyWatch& keys,
                   const DigestTable& digests, std::ostream& out, std::ostream& err);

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
            return kExitFailed;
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
    KeyWatch keys;
    ImportFormat format = options.format;
    std::string hint;
    {
        FileSource file_src(input.f, copy.f);
        progress().phase(file == "-" ? "reading standard input" : "reading " + vm::platform::name_part(file),
                         Progress::Unit::kBytes, S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0);
        file_src.count();
        PeekedSource src(file_src);
        if (format == ImportFormat::kAuto)
            format = looks_like_json(src.head()) ? ImportFormat::kJson : ImportFormat::kCsv;
        if (format == ImportFormat::kJson && options.separator_given) {
            err << "lendo: --separator is for CSV input, and " << file << " is JSON lines; nothing was imported\n";
            return kExitUsage;
        }
        const std::unique_ptr<RowSource> reading = row_source(src, format, options);
        read_rows(*reading, problems, [&](const LoanRecord& loan, int line) {
            digests.add(loan, static_cast<uint32_t>(line));
            keys.see(loan);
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
        progress().phase("looking for loans that are there twice", Progress::Unit::kNone, 0);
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
    progress().clear();
    if (problems.count() != 0) {
        problems.print(file, err);
        if (!hint.empty()) err << "lendo: " << hint << "\n";
        err << "lendo: nothing was imported";
        if (duplicate) err << " (--allow-duplicates imports loans that are there already)";
        err << "\n";
        return kExitRefused;
    }
    if (rows == 0 && exists) {
        out << "imported 0 loans\n";
        return kExitDone;
    }

    // The second reading: the rows added to a copy of the files. A halt of
    // the data layer there is a failure to write the copy: the folder's
    // files are as they were, and the copy goes on the way out.
    try {
        return add_and_switch(file, dir, input.f, copy.f, exists, format, options, rows, keys, digests, out, err);
    } catch (const HaltedRun& h) {
        err << "lendo: the copy of the loan files in " << vm::data::staging_folder(dir)
            << " cannot be written: " << error_message(h.code);
        if (!h.subject.empty()) err << ": " << h.subject;
        if (vm::platform::dos_error() != 0) err << " (" << dos_error_message(vm::platform::dos_error()) << ")";
        err << "; nothing was imported\n";
        return kExitFailed;
    }
}

namespace {

int add_and_switch(const std::string& file, const std::string& dir, std::FILE* input, std::FILE* copy, bool exists,
                   ImportFormat format, const ImportOptions& options, uint32_t rows, const KeyWatch& keys,
                   const DigestTable& digests, std::ostream& out, std::ostream& err) {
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
        return kExitFailed;
    }
    staging.armed = true;
    BulkAdd::Plan plan;
    plan.loans = rows;
    plan.keyed = keys.keyed();
    plan.in_key_order = keys.in_order();
    plan.sort_folder = dir;
    std::string data_path, key_path;
    {
        // The staged copy opened (or made) as a loan file is: checked as
        // OPEN checks it. No one else uses it: its loans go straight in.
        StagedLoans staged;
        staged.file.set_folder(vm::data::staging_folder(dir));
        staged.file.set_journaled(false);
        if (uint16_t e = exists ? vm::data::OPEN(staged.file) : vm::data::CREATE(staged.file)) {
            err << "lendo: cannot open the copy of the loan files in " << vm::data::staging_folder(dir) << ": "
                << error_message(e) << "; nothing was imported\n";
            return kExitFailed;
        }
        data_path = staged.file.df.path();
        key_path = staged.file.key(0).kf.path();
        vm::data::CLOSE(staged.file);
    }
    BulkAdd bulk(data_path, key_path, plan);
    bulk.open();
    // The staged data file is held now (bulk holds its writer lock): the
    // folder lock can go.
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
    progress().phase("adding loans", Progress::Unit::kLoans, rows);
    {
        FileSource src(again, nullptr);
        const std::unique_ptr<RowSource> reading = row_source(src, format, options);
        read_rows(*reading, later, [&](const LoanRecord& loan, int) {
            fingerprint = digests.next_fingerprint(fingerprint, loan);
            if (++added % Progress::kLoansPerStep == 0) progress().done(added);
            // A loan the first reading did not see: the input changed.
            if (!read_failed && !bulk.add(loan)) read_failed = true;
        });
        read_failed = read_failed || src.failed();
    }
    if (read_failed || later.count() != 0 || added != rows || fingerprint != digests.fingerprint()) {
        err << "lendo: " << file
            << " changed while it was being imported, or cannot be read again; nothing was "
               "imported\n";
        return kExitUnusable;
    }
    progress().phase("building the key", Progress::Unit::kNone, 0);
    bulk.finish();
    progress().phase("writing the loan files", Progress::Unit::kNone, 0);

    bool decided = false;
    if (uint16_t e = vm::data::switch_in(dir, error, &decided, exists)) {
        err << "lendo: " << error << ": " << dos_error_message(e);
        if (decided) {
            staging.armed = false;
            err << "\n";
        } else {
            err << "; nothing was imported\n";
        }
        return kExitFailed;
    }
    staging.armed = false;
    progress().clear();
    out << "imported " << loans(rows) << "\n";
    return kExitDone;
}

}  // namespace

}  // namespace lendo
