// Commits that tell the truth, seen through the real system calls: a probe
// program runs one add, change or delete through the program's own file
// service, and closes the files, while an interposed library watches its
// pwrite and fdatasync calls and keeps a model of the disk. The library can
// make a sync fail as Linux does after a writeback error (EIO once, the
// unwritten pages thrown away, the next sync reporting success without
// writing them). A failed sync of the journal's record goes to the
// critical-error prompt, and Retry writes the record again before it syncs;
// a failed sync of the checkpoint at close leaves the edit in the journal.
// Either way the loan is there when the model disk is opened next. EROFS or
// EINVAL from a sync of a plain file is a failure, never a save. An edit is
// one sync of the journal, made before anything is written in place; the
// checkpoint then syncs each file after its last write.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "data/keyed_file.h"
#include "data/record_ops.h"
#include "support/platform/fault_files.h"
#include "platform/file_service.h"
#include "support/data/data_fixture.h"

namespace vm::test {
namespace {

struct Probe {
    int exit_code = -1;
    std::string out;
    int prompts = 0;
    std::string halt;  // "CODE DOS", or "" when it did not halt
    unsigned result = 0;
};

// One line of the library's notes.
struct Call {
    std::string kind;  // "write" or "sync"
    std::string file;
    long value = 0;  // the offset of a write, the errno of a sync (0: it worked)
};

class CommitTest : public DataTest {
protected:
    void SetUp() override {
        DataTest::SetUp();
        char real[PATH_MAX];
        ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
        folder_ = real;
        disk_ = notes.path();
        log_ = notes.file("calls.log");
    }

    // Runs the probe on the folder with the library in `mode`; args after
    // the folder.
    Probe run(const std::string& mode, int fail_at, const std::vector<std::string>& args) {
        std::remove(log_.c_str());
        for (const char* name : {"LENDO.DAT", "LENDO.K01", "LENDO.JNL"})
            std::remove(notes.file(std::string(name) + ".disk").c_str());
        std::vector<std::string> env = {"LD_PRELOAD=" + std::string(VM_SYNC_SHIM), "VM_SHIM_DIR=" + folder_,
                                        "VM_SHIM_MODE=" + mode, "VM_SHIM_FAIL_AT=" + std::to_string(fail_at),
                                        "VM_SHIM_LOG=" + log_, "VM_SHIM_DISK=" + disk_,
                                        // The library comes first; a sanitizer build must not mind.
                                        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        std::vector<std::string> argv = {VM_COMMIT_PROBE, folder_};
        argv.insert(argv.end(), args.begin(), args.end());
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            std::vector<char*> a, e;
            for (std::string& s : argv) a.push_back(s.data());
            a.push_back(nullptr);
            for (std::string& s : env) e.push_back(s.data());
            e.push_back(nullptr);
            ::execve(a[0], a.data(), e.data());
            ::_exit(127);
        }
        ::close(out[1]);
        Probe p;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) p.out.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        p.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::istringstream lines(p.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("prompt", 0) == 0) ++p.prompts;
            if (line.rfind("halt ", 0) == 0) p.halt = line.substr(5);
            if (line.rfind("result ", 0) == 0) p.result = static_cast<unsigned>(std::atoi(line.c_str() + 7));
        }
        return p;
    }

    std::vector<Call> calls() const {
        std::vector<Call> v;
        std::istringstream in(
            std::string(reinterpret_cast<const char*>(read_file(log_).data()), read_file(log_).size()));
        for (std::string kind, file; in >> kind >> file;) {
            Call c{kind, file, 0};
            in >> c.value;
            if (kind == "write") {
                long length = 0;
                in >> length;
            }
            v.push_back(c);
        }
        return v;
    }

    // The files as the model disk holds them, the journal with them, put in
    // a folder of their own.
    // A file the library never met (never written nor synced) is on the
    // disk as the folder holds it.
    void disk_files(const TempDir& to) const {
        for (const char* name : {"LENDO.DAT", "LENDO.K01", "LENDO.JNL"}) {
            const std::string disk = notes.file(std::string(name) + ".disk");
            write_file(to.file(name), ::access(disk.c_str(), F_OK) == 0 ? read_file(disk) : read_file(dir.file(name)));
        }
    }

    // The borrowers on the model disk in key order, read by the data layer.
    std::vector<std::string> disk_borrowers() {
        TempDir d;
        disk_files(d);
        return borrowers_in(d);
    }

    // The borrowers as the next open finds them when no power was lost: the
    // files as the folder holds them, the journal replayed.
    std::vector<std::string> folder_borrowers() {
        TempDir d;
        for (const char* name : {"LENDO.DAT", "LENDO.K01", "LENDO.JNL"})
            write_file(d.file(name), read_file(dir.file(name)));
        return borrowers_in(d);
    }

    std::vector<std::string> borrowers_in(const TempDir& d) {
        data::reset_data_layer();
        data::TAP().set_folder(d.path());
        std::vector<std::string> out;
        EXPECT_EQ(data::OPEN(data::TAP()), 0);
        data::SET(data::TAP_LENDO_KEY());
        while (data::NEXT(data::TAP()) == 0) out.push_back(record_borrower());
        data::CLOSE(data::TAP());
        const data::IntegrityReport r = data::check_files(d.file("LENDO.DAT"), d.file("LENDO.K01"));
        EXPECT_TRUE(r.ok()) << r.summary();
        data::reset_data_layer();
        return out;
    }

    // Fourteen loans L02 ... L28 fill the root leaf: an add splits it.
    std::vector<std::string> make_full_leaf() {
        create();
        std::vector<std::string> names;
        for (int i = 2; i <= 28; i += 2) {
            char b[8];
            std::snprintf(b, sizeof b, "L%02d", i);
            add(b);
            names.push_back(b);
        }
        data::reset_data_layer();
        return names;
    }

    std::string folder_, disk_, log_;
    TempDir notes;  // the library's notes and disk images
};

struct OpCase {
    const char* name;
    std::vector<std::string> args;                                 // the probe's operation
    std::vector<std::string> (*expect)(std::vector<std::string>);  // the borrowers after it
};
const OpCase kOps[] = {
    {"add that splits the root leaf",
     {"add", "L15"},
     [](std::vector<std::string> v) {
         v.insert(v.begin() + 7, "L15");
         return v;
     }},
    {"change of the borrower",
     {"put", "3", "L27"},
     [](std::vector<std::string> v) {
         v.erase(v.begin() + 2);
         v.insert(v.end() - 1, "L27");
         return v;
     }},
    {"delete",
     {"delete", "5"},
     [](std::vector<std::string> v) {
         v.erase(v.begin() + 4);
         return v;
     }},
};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whether sync i of the log is the journal's sync of the edit's record: the
// journal's, before anything is written in place.
bool record_sync(const std::vector<Call>& log, size_t i) {
    if (log[i].kind != "sync" || log[i].file != "LENDO.JNL") return false;
    for (size_t j = 0; j < i; ++j)
        if (log[j].kind == "write" && log[j].file != "LENDO.JNL") return false;
    return true;
}

TEST_F(CommitTest, AFailedSyncLosesNothingTheEditCommitted) {
    const std::vector<std::string> base = make_full_leaf();
    const std::vector<unsigned char> dat0 = bytes(dat()), k010 = bytes(k01()), jnl0 = bytes(dir.file("LENDO.JNL"));
    auto put_back = [&] {
        write_file(dat(), dat0);
        write_file(k01(), k010);
        write_file(dir.file("LENDO.JNL"), jnl0);
    };
    for (const OpCase& op : kOps) {
        SCOPED_TRACE(op.name);
        // The syncs the operation and the close after it make.
        put_back();
        const Probe plain = run("count", 0, op.args);
        ASSERT_EQ(plain.exit_code, 0) << plain.out;
        const std::vector<Call> counted = calls();
        std::vector<size_t> syncs;
        for (size_t i = 0; i < counted.size(); ++i)
            if (counted[i].kind == "sync") syncs.push_back(i);
        ASSERT_GE(syncs.size(), 3u);
        for (size_t n = 1; n <= syncs.size(); ++n) {
            const bool of_record = record_sync(counted, syncs[n - 1]);
            SCOPED_TRACE("sync " + std::to_string(n) + " fails (" + counted[syncs[n - 1]].file +
                         (of_record ? ", the edit's record)" : ", the checkpoint at close)"));
            put_back();
            const Probe p = run("eio", static_cast<int>(n), with({"--retry", "1"}, op.args));
            EXPECT_EQ(p.exit_code, 0) << p.out;
            EXPECT_EQ(p.result, 0u);
            const std::vector<Call> log = calls();
            size_t failed = log.size();
            for (size_t i = 0; i < log.size(); ++i)
                if (log[i].kind == "sync" && log[i].value != 0) failed = i;
            ASSERT_LT(failed, log.size());
            EXPECT_EQ(log[failed].value, EIO);
            if (of_record) {
                // Put to the prompt; after Retry the record is written again
                // before the sync that counts.
                EXPECT_EQ(p.prompts, 1) << p.out;
                size_t next_sync = failed + 1;
                while (next_sync < log.size() &&
                       !(log[next_sync].kind == "sync" && log[next_sync].file == log[failed].file))
                    ++next_sync;
                ASSERT_LT(next_sync, log.size());
                EXPECT_EQ(log[next_sync].value, 0);
                bool rewritten = false;
                for (size_t i = failed + 1; i < next_sync; ++i)
                    rewritten = rewritten || (log[i].kind == "write" && log[i].file == log[failed].file);
                EXPECT_TRUE(rewritten);
            } else {
                // At close no one is asked: the journal keeps the edit.
                EXPECT_EQ(p.prompts, 0) << p.out;
            }
            // The change is there when the disk is opened next, whole.
            EXPECT_EQ(disk_borrowers(), op.expect(base));
            if (HasFailure()) return;
        }
    }
}

TEST_F(CommitTest, AFailureThatStaysHaltsAndTheEditIsNotThere) {
    const std::vector<std::string> base = make_full_leaf();
    const std::vector<unsigned char> dat0 = bytes(dat()), k010 = bytes(k01()), jnl0 = bytes(dir.file("LENDO.JNL"));
    struct Case {
        const char* name;
        const char* mode;
        int fail_at;
        std::vector<std::string> args;
        int prompts;
        const char* halt;  // the halt's code and DOS error
    } cases[] = {
        // The first sync of an edit is the journal's, of its record.
        {"EIO answered with Abort", "eio", 1, {"--abort", "add", "X"}, 1, "36 31"},
        {"EIO without a prompt", "eio", 1, {"add", "X"}, 0, "36 31"},
        {"EROFS on a plain file, the write-protected prompt", "erofs", 0, {"--abort", "add", "X"}, 1, "36 19"},
        {"EROFS on a plain file without a prompt", "erofs", 0, {"add", "X"}, 0, "36 19"},
        {"EINVAL on a plain file", "einval", 0, {"add", "X"}, 0, "36 1"},
        {"EIO in a delete", "eio", 1, {"--abort", "delete", "2"}, 1, "36 31"},
        {"EIO in a change", "eio", 1, {"--abort", "put", "3", "ZZ"}, 1, "36 31"},
        {"Retry that cannot clear it", "erofs", 0, {"--retry", "3", "add", "X"}, 4, "36 19"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dat(), dat0);
        write_file(k01(), k010);
        write_file(dir.file("LENDO.JNL"), jnl0);
        const Probe p = run(c.mode, c.fail_at, c.args);
        EXPECT_EQ(p.exit_code, 3) << p.out;  // halted: never a save
        EXPECT_EQ(p.halt, c.halt) << p.out;
        EXPECT_EQ(p.prompts, c.prompts) << p.out;
        if (std::string(c.mode) == "erofs" && c.prompts > 0) {
            EXPECT_NE(p.out.find("prompt 1 1"), std::string::npos) << p.out;  // write-protected
        }
        // Nothing of the edit reached the loan files, and the journal holds
        // no record of it: the loans are as they were, after a power cut
        // and at the next open without one (the record's bytes may have
        // reached the page cache: they must not read as committed).
        EXPECT_EQ(disk_borrowers(), base);
        EXPECT_EQ(folder_borrowers(), base);
        for (const Call& call : calls())
            EXPECT_FALSE(call.kind == "write" && call.file != "LENDO.JNL") << "written in place: " << call.file;
    }
}

TEST_F(CommitTest, AnEditIsOneSyncOfTheJournalAndTheCheckpointSyncsEachFileItWrote) {
    make_full_leaf();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int key_syncs;  // at the checkpoint
    } cases[] = {
        {"add that splits the full root leaf", {"add", "L15"}, 1},
        {"add into a leaf with room", {"add", "A"}, 1},
        {"change of the borrower", {"put", "3", "ZZ"}, 1},
        {"change of the tape", {"put", "3", "ZZ"}, 0},  // the same borrower again
        {"delete", {"delete", "4"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Probe p = run("count", 0, c.args);
        ASSERT_EQ(p.exit_code, 0) << p.out;
        ASSERT_EQ(p.result, 0u) << p.out;
        const std::vector<Call> log = calls();
        // The edit: one sync, of the journal, before anything in place.
        size_t first_in_place = log.size();
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].kind == "write" && log[i].file != "LENDO.JNL" && first_in_place == log.size())
                first_in_place = i;
        ASSERT_LT(first_in_place, log.size());
        int before = 0;
        for (size_t i = 0; i < first_in_place; ++i) before += log[i].kind == "sync";
        EXPECT_EQ(before, 1);
        EXPECT_TRUE(record_sync(log, 0) || (log[0].kind == "write" && log[0].file == "LENDO.JNL"));
        // The checkpoint at close: each file synced after its last write,
        // once; the journal's header last.
        std::map<std::string, int> syncs;
        std::map<std::string, size_t> last_write, last_sync;
        for (size_t i = first_in_place; i < log.size(); ++i) {
            if (log[i].kind == "write") last_write[log[i].file] = i + 1;
            if (log[i].kind == "sync" && log[i].value == 0) {
                ++syncs[log[i].file];
                last_sync[log[i].file] = i + 1;
            }
        }
        for (const auto& [file, at] : last_write) EXPECT_GT(last_sync[file], at) << file << " is not synced at the end";
        EXPECT_EQ(syncs["LENDO.DAT"], 1);
        EXPECT_EQ(syncs["LENDO.K01"], c.key_syncs);
        EXPECT_EQ(syncs["LENDO.JNL"], 1);
        EXPECT_GT(last_sync["LENDO.JNL"], last_sync["LENDO.DAT"]);
    }
}

TEST(FileServiceCommit, APipeHasNothingToSyncAndAPlainFileIsSynced) {
    platform::PosixFileService fs;
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    EXPECT_EQ(fs.commit(p[1]), 0);  // fdatasync gives EINVAL: there is nothing to do
    ::close(p[0]);
    ::close(p[1]);
    TempDir d;
    platform::Handle h = platform::kNoHandle;
    ASSERT_EQ(fs.create(d.file("X"), h), 0);
    size_t put = 0;
    ASSERT_EQ(fs.write_at(h, 0, "x", 1, put), 0);
    EXPECT_EQ(fs.commit(h), 0);
    fs.close(h);
    EXPECT_EQ(fs.commit(h), platform::kDosInvalidHandle);  // a failure is reported, never taken for a save
}

}  // namespace
}  // namespace vm::test
