// lendo check and lendo rebuild.
#include <ostream>

#include "commands.h"
#include "data/integrity.h"
#include "repair.h"
#include "runtime_guard.h"

namespace lendo {

namespace {

void print_counts(const vm::data::IntegrityReport& r, std::ostream& out) {
    if (r.data_readable) {
        out << "data file: " << r.slot_count << " slots, " << r.live_count << " loans, " << r.deleted_count
            << " deleted (free chain " << r.free_chain_length << "), " << r.blank_records
            << " with a blank borrower\n";
    }
    if (r.key_readable) {
        out << "key file: depth " << r.depth << ", " << r.leaf_nodes << " leaves, " << r.upper_nodes
            << " upper nodes, " << r.entry_count << " entries, " << r.zeroed_nodes << " removed blocks\n";
    }
}

}  // namespace

int check_command(const std::string& dir, std::ostream& out, std::ostream& err) {
    const vm::data::IntegrityReport r = vm::data::check_folder(dir);
    print_counts(r, out);
    if (!r.data_readable && !r.key_readable) {
        for (const auto& p : r.problems) err << "lendo: " << p.file << " file, " << p.location << ": " << p.text << "\n";
        err << "lendo: the loan files in " << dir << " cannot be read\n";
        return kExitUnusable;
    }
    if (r.ok()) {
        out << "sound\n";
        return kExitSound;
    }
    for (const auto& p : r.problems) out << p.file << " file, " << p.location << ": " << p.text << "\n";
    out << r.problems.size() << " problem" << (r.problems.size() == 1 ? "" : "s") << " found";
    if (r.data_readable) out << "; 'lendo rebuild' writes a new key file";
    out << "\n";
    return kExitProblem;
}

int rebuild_command(const std::string& dir, std::ostream& out, std::ostream& err) {
    RepairReport report;
    std::string error;
    if (!rebuild_files(dir, report, error)) {
        err << "lendo: " << error << "\n";
        return kExitUnusable;
    }
    for (const std::string& c : report.changes) out << "data file: " << c << "\n";
    if (report.backup_written) out << "the original data file is kept as LENDO.DAT.bak\n";
    out << "key file rebuilt: " << report.keyed << " entries for " << report.live << " loans in " << report.slots
        << " slots\n";
    const vm::data::IntegrityReport after = vm::data::check_folder(dir);
    if (!after.ok()) {
        for (const auto& p : after.problems) out << p.file << " file, " << p.location << ": " << p.text << "\n";
        err << "lendo: problems remain after the rebuild\n";
        return kExitProblem;
    }
    out << "sound\n";
    return kExitSound;
}

}  // namespace lendo
