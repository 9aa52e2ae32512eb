// lendo check and lendo rebuild.
#include <ostream>

#include "commands.h"
#include "data/integrity.h"
#include "data/journal_check.h"
#include "data/journal_format.h"
#include "data/journal_replay.h"
#include "data/loan_locks.h"
#include "folder.h"
#include "lost_list.h"
#include "progress.h"
#include "repair.h"
#include "errors.h"

namespace lendo {

namespace {

constexpr size_t kListedLost = 20;  // lost entries named in the report; the list holds them all

// Either half is left out when its file could not be read, so a folder with a damaged key file
// still gets the counts of its data file. Slots of zeros are mentioned only when there are some.
void print_counts(const vm::data::IntegrityReport& r, std::ostream& out) {
    if (r.data_readable) {
        out << "data file: " << r.slot_count << " slots, " << r.live_count << " loans, " << r.deleted_count
            << " deleted (free chain " << r.free_chain_length << "), " << r.blank_records << " with a blank borrower";
        if (r.zero_slots != 0) out << ", " << r.zero_slots << " of zeros";
        out << "\n";
    }
    if (r.key_readable) {
        out << "key file: depth " << r.depth << ", " << r.leaf_nodes << " leaves, " << r.upper_nodes << " upper nodes, "
            << r.entry_count << " entries, " << r.zeroed_nodes << " removed blocks\n";
    }
}

// Also prints journal problems, because check_command appends those to the same list, and the
// problems left after a rebuild.
void print_problems(const vm::data::IntegrityReport& r, std::ostream& out) {
    for (const auto& p : r.problems) out << p.file << " file, " << p.location << ": " << p.text << "\n";
}

// The command that repairs what check found, as the user types it.
std::string rebuild_advice(const std::string& dir, bool clear_lock) {
    // The flag is put in only when check saw a station's lock; a rebuild without it can end in
    // kStationLock and leave the files as they are.
    return command_for(clear_lock ? "lendo rebuild --clear-lock" : "lendo rebuild", dir);
}

// The two loan files of dir, looked at before anything is opened. False
// with a message when one of them cannot be used.
bool locate(const std::string& dir, FolderFile& data, FolderFile& key, std::string& error) {
    data = find_in_folder(dir, kDataFileName);
    key = find_in_folder(dir, kKeyFileName);
    // Only a missing data file ends the command here. A missing key file passes, since the key
    // entries can be written anew from the data file.
    if (data.kind == FileKind::kMissing) {
        error = no_loan_files_message(dir);
        return false;
    }
    // Both files are tested for being something other than a regular file, and the message names
    // the first one that is.
    for (const FolderFile* f : {&data, &key}) {
        if (f->kind != FileKind::kOther) continue;
        error = not_regular_message(*f, dir);
        return false;
    }
    return true;
}

}  // namespace

int check_command(const std::string& dir, std::ostream& out, std::ostream& err) {
    FolderFile data, key;
    std::string error;
    if (!locate(dir, data, key, error)) {
        err << "lendo: " << error << "\n";
        return kExitUnusable;
    }
    // Read-only, under the files lock, shared: other readers may look at
    // the files at the same time, and the writer goes on beside them; the
    // journal's committed records are laid over the files, so the check sees
    // one state of committed edits.
    OpenFile dat;
    // The lock is tried only when the open succeeded, and either failure leaves its text in error
    // for the one message below.
    if (!open_regular(data.path, false, dat, error) || !lock_data_file(dat.get(), false, dir, error)) {
        err << "lendo: " << error << "\n";
        return kExitUnusable;
    }
    vm::data::PendingWrites through;
    vm::data::JournalScan journal;
    bool laid = false;
    vm::data::read_journal_over(dat.get(), data.path, through, journal, laid);
    // Serves only to choose the wording of the journal line further down; the check itself does
    // not depend on it.
    const bool writer = vm::data::lock_held(dat.get(), vm::data::LoanLock::kWriter, true);
    // The total is the size of both files in bytes, the same unit that the callback given to
    // check_files counts in.
    progress().phase("reading the loan files", Progress::Unit::kBytes, files_size(data, key));
    vm::data::IntegrityReport r =
        vm::data::check_files(data.path, key.path, nullptr, &through, [](uint64_t bytes) { progress().done(bytes); });
    // The progress line goes before the first line of the report is written.
    progress().clear();
    const vm::data::JournalReport jr = vm::data::check_journal(journal, laid);
    // Journal problems join the list before ok() is asked and before the count is printed, so they
    // are reported and counted like those of the two files.
    for (const auto& p : jr.problems) r.problems.push_back(p);
    print_counts(r, out);
    for (const std::string& note : jr.notes) out << "journal: " << note << "\n";
    if (jr.records > 0)
        out << "journal: "
            << (writer ? "VOLMARIS (or another writer) has the folder and writes them in"
                       : "the next VOLMARIS or lendo that can write the folder writes them in")
            << "\n";
    // Without a readable data file there is nothing to rebuild from, so this ends with
    // kExitUnusable and gives no advice to run rebuild.
    if (!r.data_readable) {
        print_problems(r, out);
        err << "lendo: the loan files in " << place(dir) << " cannot be read: " << kDataFileName
            << " is not a loan file that lendo can read or repair\n";
        return kExitUnusable;
    }
    if (r.ok()) {
        out << "sound\n";
        return kExitDone;
    }
    print_problems(r, out);
    // One problem reads "1 problem found; ... repairs it", three read "3 problems found; ...
    // repairs them".
    out << r.problems.size() << " problem" << (r.problems.size() == 1 ? "" : "s") << " found; "
        << rebuild_advice(dir, r.station_lock) << " repairs " << (r.problems.size() == 1 ? "it" : "them")
        << ", keeping copies of what it changes\n";
    return kExitDamaged;
}

// rebuild_files does the work and fills the report; this function turns its result into messages
// and an exit status. The lines follow the order of the work: journal first, then data file, key
// file, lost entries and the closing check.
int rebuild_command(const std::string& dir, bool clear_lock, std::ostream& out, std::ostream& err) {
    RepairOptions options;
    options.clear_lock = clear_lock;
    RepairReport report;
    std::string error;
    const RepairResult result = rebuild_files(dir, options, report, error);
    progress().clear();
    switch (result) {
    case RepairResult::kFailed:
        err << "lendo: " << error << "\n";
        return kExitUnusable;
    // The files can be used once the lock is cleared, so this counts as damage and not as unusable
    // files. The text added here finishes the sentence that station_lock_message begins.
    case RepairResult::kStationLock:
        err << "lendo: " << station_lock_message(dir) << " and repairs the files\n";
        return kExitDamaged;
    case RepairResult::kDone:
        break;
    }
    if (report.replayed > 0)
        out << "journal: " << report.replayed << " edit" << (report.replayed == 1 ? "" : "s")
            << " that a crash had left in " << vm::data::kJournalName << " were written into the loan files first\n";
    if (report.journal_set_aside)
        out << "journal: " << vm::data::kJournalName << " held edits of other loan files; it is kept as "
            << vm::data::kJournalName << ".bak\n";
    for (const std::string& c : report.changes) out << "data file: " << c << "\n";
    if (report.resumed)
        out << "a rebuild cut short went before this one: the copies it made of the files as they were are kept\n";
    // An empty backup name means that no copy is reported for that file; the key file's name is
    // treated the same way below.
    if (!report.data_backup.empty()) out << "the original data file is kept as " << report.data_backup << "\n";
    out << "key file rebuilt: " << report.keyed << " entries for " << report.live << " loans in " << report.slots
        << " slots\n";
    if (!report.key_backup.empty()) out << "the original key file is kept as " << report.key_backup << "\n";
    if (!report.lost.empty()) {
        const size_t n = report.lost.size();
        out << n << " key entr" << (n == 1 ? "y names a record" : "ies name records")
            << " the data file no longer holds; listed in " << kLostListName << " (record, borrower):\n";
        // With 23 lost entries the loop prints 20 and the line after it says "... and 3 more".
        for (size_t i = 0; i < n && i < kListedLost; ++i)
            out << "  record " << report.lost[i].record << ": " << lost_borrower(report.lost[i]) << "\n";
        if (n > kListedLost) out << "  ... and " << n - kListedLost << " more\n";
    }
    // Success is judged by the check made after the rebuild, not by the rebuild having finished.
    // The problems go to out as part of the report, the closing message to err.
    if (!report.after.ok()) {
        print_problems(report.after, out);
        err << "lendo: problems remain after the rebuild\n";
        return kExitDamaged;
    }
    out << "sound\n";
    return kExitDone;
}

}  // namespace lendo
