// lendo check and lendo rebuild and the folder around the loan files: links
// and special files under the names lendo reads and writes (nothing outside
// the folder is ever changed, a FIFO or a device is never opened), read-only
// files and mounts, the lock that keeps a second program off the files, and
// the order in which a repair makes its copies durable before it changes
// the originals.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/le.h"
#include "support/platform/fault_files.h"
#include "support/platform/foreign_lock.h"
#include "support/tools/loan_faults.h"

namespace vm::test::faults {
namespace {

using Bytes = std::vector<unsigned char>;
using platform::FaultFileService;
using platform::Handle;

constexpr size_t kSlot = 75;
constexpr size_t kFirstSlot = 191;
constexpr unsigned kChildSeconds = 20;  // a child still running then waits without end
constexpr uid_t kNobody = 65534;

std::string dat(const std::string& d) { return d + "/LENDO.DAT"; }
std::string k01(const std::string& d) { return d + "/LENDO.K01"; }

void patch(const std::string& path, size_t at, const Bytes& bytes) {
    Bytes b = read_file(path);
    ASSERT_LE(at + bytes.size(), b.size());
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
    write_file(path, b);
}
// Damage that makes rebuild change the data file: a wrong deleted count.
void spoil_count(const std::string& d) { patch(dat(d), 9, {9, 0, 0, 0}); }
// Damage that makes rebuild list a lost entry: slot 5 zeroed.
void spoil_slot(const std::string& d) { patch(dat(d), kFirstSlot + 4 * kSlot, Bytes(kSlot, 0)); }

bool is_regular(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file outside the folder whose bytes and modification time must not change.
class Sentinel {
public:
    Sentinel(const std::string& dir, const Bytes& bytes) : path_(dir + "/sentinel"), bytes_(bytes) {
        write_file(path_, bytes);
        const timespec old[2] = {{978307200, 0}, {978307200, 0}};  // 1 January 2001
        ::utimensat(AT_FDCWD, path_.c_str(), old, 0);
    }
    const std::string& path() const { return path_; }
    void expect_unchanged() const {
        EXPECT_TRUE(read_file(path_) == bytes_) << "the sentinel's bytes changed";
        struct stat st;
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 978307200) << "the sentinel was written";
        EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    }

private:
    std::string path_;
    Bytes bytes_;
};

// The names in a folder.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// What a child process left: its exit code (or minus the signal that ended
// it) and what it wrote.
struct ChildRun {
    int code;
    std::string out;
};

// Runs fn in a child process that the alarm ends after kChildSeconds: a wait
// without end (on a FIFO, say) shows as -SIGALRM instead of a hung test.
ChildRun in_child(const std::function<int(std::string&)>& fn) {
    int p[2];
    if (::pipe(p) != 0) return {-1, "no pipe"};
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        ::alarm(kChildSeconds);
        std::string out;
        const int code = fn(out);
        size_t at = 0;
        while (at < out.size()) {
            const ssize_t n = ::write(p[1], out.data() + at, out.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        ::_exit(code);
    }
    ::close(p[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        out += "\n[the command did not end within " + std::to_string(kChildSeconds) +
               " s: it waited on a file of the folder, which it must never do]\n";
    if (WIFSIGNALED(status)) return {-WTERMSIG(status), out};
    return {WEXITSTATUS(status), out};
}

// lendo with these arguments, in the calling process, output and errors
// together.
int lendo_here(const std::vector<std::string>& args, std::string& text) {
    platform::set_files(nullptr);
    std::ostringstream out, err;
    const int code = lendo::run_lendo(args, out, err);
    text = out.str() + err.str();
    return code;
}

ChildRun lendo_child(const std::vector<std::string>& args) {
    return in_child([&](std::string& text) { return lendo_here(args, text); });
}

class LendoFolderTest : public LoanFaultTest {
protected:
    // Ten loans in dir.
    Loans make(const std::string& dir) {
        const Case shape{"ten loans", [](Builder& b) { b.add_run("N", 1, 10); }, Op::kAdd, 0, {}, 1, 0};
        return build(shape, dir);
    }
    void expect_loans(const std::string& dir, const Loans& want) {
        Loans after;
        std::vector<uint32_t> order;
        read_back(dir, after, order);
        EXPECT_TRUE(after == want);
        EXPECT_EQ(order, key_order_of(after));
    }
};

// ------------------------------------------------------------ links and special files

struct FolderCase {
    const char* name;
    // Sets up the folder d; out is the folder outside, holding the sentinel.
    void (*setup)(const std::string& d, const std::string& out, const std::string& sentinel);
    int check, rebuild;  // exit codes
    const char* says;    // in what check and rebuild say
    uint32_t gone = 0;   // a loan the setup's damage took away
};

const FolderCase kFolderCases[] = {
    {"LENDO.K01.tmp links outside",
     [](const std::string& d, const std::string&, const std::string& s) {
         ASSERT_EQ(::symlink(s.c_str(), (k01(d) + ".tmp").c_str()), 0);
     },
     0, 0, "sound"},
    {"LENDO.DAT.bak links outside",
     [](const std::string& d, const std::string&, const std::string& s) {
         spoil_count(d);
         ASSERT_EQ(::symlink(s.c_str(), (dat(d) + ".bak").c_str()), 0);
     },
     1, 0, "the original data file is kept as"},
    {"LENDO.K01.bak links outside",
     [](const std::string& d, const std::string&, const std::string& s) {
         ASSERT_EQ(::symlink(s.c_str(), (k01(d) + ".bak").c_str()), 0);
     },
     0, 0, "the original key file is kept as"},
    {"LENDO.LOST.csv links outside",
     [](const std::string& d, const std::string&, const std::string& s) {
         spoil_slot(d);
         ASSERT_EQ(::symlink(s.c_str(), (d + "/LENDO.LOST.csv").c_str()), 0);
     },
     1, 0, "listed in LENDO.LOST.csv", 5},
    {"LENDO.K01 links to the key file outside",
     [](const std::string& d, const std::string&, const std::string& s) {
         write_file(s, read_file(k01(d)));
         std::remove(k01(d).c_str());
         ASSERT_EQ(::symlink(s.c_str(), k01(d).c_str()), 0);
     },
     0, 2, "LENDO.K01 is a symbolic link; the loan files are replaced as a pair, so work in the folder it leads to"},
    {"LENDO.DAT links to the data file outside",
     [](const std::string& d, const std::string&, const std::string& s) {
         write_file(s, read_file(dat(d)));
         std::remove(dat(d).c_str());
         ASSERT_EQ(::symlink(s.c_str(), dat(d).c_str()), 0);
     },
     0, 2, "LENDO.DAT is a symbolic link; the loan files are replaced as a pair, so work in the folder it leads to"},
    {"LENDO.DAT links to nothing",
     [](const std::string& d, const std::string& out, const std::string&) {
         std::remove(dat(d).c_str());
         ASSERT_EQ(::symlink((out + "/created").c_str(), dat(d).c_str()), 0);
     },
     2, 2, "no LENDO.DAT"},
    {"LENDO.DAT is a FIFO",
     [](const std::string& d, const std::string&, const std::string&) {
         std::remove(dat(d).c_str());
         ASSERT_EQ(::mkfifo(dat(d).c_str(), 0600), 0);
     },
     2, 2, "is a FIFO, not a regular file; it was not opened"},
    {"LENDO.DAT links to a FIFO outside",
     [](const std::string& d, const std::string& out, const std::string&) {
         std::remove(dat(d).c_str());
         ASSERT_EQ(::mkfifo((out + "/fifo").c_str(), 0600), 0);
         ASSERT_EQ(::symlink((out + "/fifo").c_str(), dat(d).c_str()), 0);
     },
     2, 2, "is a FIFO (through a link), not a regular file"},
    {"LENDO.DAT links to /dev/zero",
     [](const std::string& d, const std::string&, const std::string&) {
         std::remove(dat(d).c_str());
         ASSERT_EQ(::symlink("/dev/zero", dat(d).c_str()), 0);
     },
     2, 2, "is a character device (through a link), not a regular file"},
    {"LENDO.DAT is a folder",
     [](const std::string& d, const std::string&, const std::string&) {
         std::remove(dat(d).c_str());
         ASSERT_EQ(::mkdir(dat(d).c_str(), 0700), 0);
     },
     2, 2, "is a folder, not a regular file"},
    {"LENDO.K01 is a FIFO",
     [](const std::string& d, const std::string&, const std::string&) {
         std::remove(k01(d).c_str());
         ASSERT_EQ(::mkfifo(k01(d).c_str(), 0600), 0);
     },
     2, 2, "is a FIFO, not a regular file; it was not opened"},
    {"LENDO.K01 links to /dev/zero",
     [](const std::string& d, const std::string&, const std::string&) {
         std::remove(k01(d).c_str());
         ASSERT_EQ(::symlink("/dev/zero", k01(d).c_str()), 0);
     },
     2, 2, "is a character device (through a link)"},
    {"a stale LENDO.K01.tmp that is a FIFO",
     [](const std::string& d, const std::string&, const std::string&) {
         ASSERT_EQ(::mkfifo((k01(d) + ".tmp").c_str(), 0600), 0);
     },
     0, 0, "sound"},
};

TEST_F(LendoFolderTest, NothingOutsideTheFolderChangesAndSpecialFilesAreNeverOpened) {
    for (const FolderCase& c : kFolderCases) {
        SCOPED_TRACE(c.name);
        ScratchDir d, out;
        const Loans loans = make(d.path());
        const Sentinel sentinel(out.path(), Bytes{'k', 'e', 'e', 'p'});
        c.setup(d.path(), out.path(), sentinel.path());
        const Sentinel copy(out.path(), read_file(sentinel.path()));  // its bytes as the case left them
        const std::vector<std::string> outside = names_in(out.path());

        const ChildRun check = lendo_child({"check", d.path()});
        EXPECT_EQ(check.code, c.check) << check.out;
        const ChildRun rebuild = lendo_child({"rebuild", d.path()});
        EXPECT_EQ(rebuild.code, c.rebuild) << rebuild.out;
        EXPECT_NE((check.out + rebuild.out).find(c.says), std::string::npos) << check.out << rebuild.out;

        copy.expect_unchanged();
        EXPECT_EQ(names_in(out.path()), outside);
        if (c.rebuild == 0) {
            const ChildRun again = lendo_child({"check", d.path()});
            EXPECT_EQ(again.code, 0) << again.out;
            Loans kept = loans;
            kept.erase(c.gone);
            expect_loans(d.path(), kept);
            // What lendo wrote under a name that was a link is a file of
            // the folder now.
            for (const char* name : {"LENDO.K01", "LENDO.K01.bak", "LENDO.DAT.bak", "LENDO.LOST.csv"}) {
                if (file_exists(d.file(name))) {
                    EXPECT_TRUE(is_regular(d.file(name))) << name;
                }
            }
            EXPECT_FALSE(file_exists(d.file("LENDO.K01.tmp")));
        } else {
            for (const char* name : {"LENDO.K01.bak", "LENDO.DAT.bak", "LENDO.LOST.csv", "LENDO.K01.tmp"})
                EXPECT_FALSE(file_exists(d.file(name))) << name;
        }
        if (HasFailure()) return;
    }
}

// ------------------------------------------------------------ read-only

// Drops root's rights in a child: only what the files' modes allow.
bool drop_to_nobody() { return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0; }

// Makes dir read-only to its processes: a read-only bind mount of itself in
// a mount namespace of the child's own. False when the system allows none.
bool mount_read_only(const std::string& dir) {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

constexpr int kNoMountNamespace = 77;

TEST_F(LendoFolderTest, CheckWorksOnReadOnlyFilesAndMountsAndRebuildChangesNothingThere) {
    ScratchDir d;
    const Loans loans = make(d.path());
    spoil_count(d.path());
    const FileImages before = FileImages::of(d.path());
    const std::vector<std::string> names = names_in(d.path());
    ASSERT_EQ(::chmod(dat(d.path()).c_str(), 0444), 0);
    ASSERT_EQ(::chmod(k01(d.path()).c_str(), 0444), 0);
    ASSERT_EQ(::chmod(d.path().c_str(), 0555), 0);
    const bool root = ::geteuid() == 0;

    // Read-only by the files' modes: root's rights are dropped first, as
    // root may write whatever the modes say.
    const auto with_modes = [&](const std::vector<std::string>& args) {
        return in_child([&](std::string& text) {
            if (root && !drop_to_nobody()) {
                text = "cannot drop root's rights";
                return 99;
            }
            return lendo_here(args, text);
        });
    };
    ChildRun check = with_modes({"check", d.path()});
    EXPECT_EQ(check.code, 1) << check.out;
    EXPECT_NE(check.out.find("deleted count 9, slots deleted 0"), std::string::npos) << check.out;
    ChildRun rebuild = with_modes({"rebuild", d.path()});
    EXPECT_EQ(rebuild.code, 2) << rebuild.out;
    EXPECT_NE(rebuild.out.find("for writing"), std::string::npos) << rebuild.out;
    EXPECT_TRUE(FileImages::of(d.path()) == before);
    EXPECT_EQ(names_in(d.path()), names);

    // A read-only mount: even root cannot write.
    if (root) {
        const auto on_mount = [&](const std::vector<std::string>& args) {
            return in_child([&](std::string& text) {
                if (!mount_read_only(d.path())) return kNoMountNamespace;
                return lendo_here(args, text);
            });
        };
        check = on_mount({"check", d.path()});
        if (check.code == kNoMountNamespace) {
            std::printf("[          ] no mount namespace here: the read-only mount was not tried\n");
        } else {
            EXPECT_EQ(check.code, 1) << check.out;
            EXPECT_NE(check.out.find("deleted count 9, slots deleted 0"), std::string::npos) << check.out;
            rebuild = on_mount({"rebuild", d.path()});
            EXPECT_EQ(rebuild.code, 2) << rebuild.out;
            EXPECT_NE(rebuild.out.find("Read-only file system"), std::string::npos) << rebuild.out;
            EXPECT_TRUE(FileImages::of(d.path()) == before);
        }
    }
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dat(d.path()).c_str(), 0644), 0);
    EXPECT_EQ(lendo_child({"rebuild", d.path()}).code, 0);
    expect_loans(d.path(), loans);
}

// A disk without room for the copies and the new key file: rebuild says
// how much it needs and how much is free, and changes nothing; with room,
// the same files are repaired. The disk is a small memory file system
// mounted over the folder in a mount namespace of a child's own.
TEST_F(LendoFolderTest, ADiskWithoutRoomForTheCopiesIsRefusedBeforeAnythingChanges) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    ScratchDir base;
    const Loans loans = make(base.path());
    spoil_count(base.path());  // the data file is repaired: it is copied first
    const Bytes damaged_dat = read_file(dat(base.path())), damaged_key = read_file(k01(base.path()));
    struct Disk {
        const char* name;
        const char* size;
        int code;
        const char* says;
    };
    for (const Disk& c : {Disk{"16 KiB", "16k", 2, "bytes free; the copies and the new key file need "},
                          Disk{"1 MiB", "1m", 0, "sound"}}) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const ChildRun run = in_child([&](std::string& text) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", d.path().c_str(), "tmpfs", 0, (std::string("size=") + c.size).c_str()) != 0)
                return kNoMountNamespace;
            write_file(dat(d.path()), damaged_dat);
            write_file(k01(d.path()), damaged_key);
            const int code = lendo_here({"rebuild", d.path()}, text);
            if (code != 0) {
                if (read_file(dat(d.path())) != damaged_dat || read_file(k01(d.path())) != damaged_key)
                    text += "\n[the loan files changed]";
                if (names_in(d.path()) != std::vector<std::string>{"LENDO.DAT", "LENDO.K01"})
                    text += "\n[names were left in the folder]";
            } else {
                Loans after;
                std::vector<uint32_t> order;
                read_back(d.path(), after, order);
                if (!(after == loans)) text += "\n[the loans differ]";
            }
            return code;
        });
        if (run.code == kNoMountNamespace) GTEST_SKIP() << "no mount namespace here";
        EXPECT_EQ(run.code, c.code) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("["), std::string::npos) << run.out;
        if (c.code != 0) {
            EXPECT_NE(run.out.find("lendo: the disk of " + d.path() + " has "), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("; free some space and run the command again; nothing was changed"),
                      std::string::npos)
                << run.out;
        }
    }
}

// ------------------------------------------------------------ one writer

TEST_F(LendoFolderTest, AnotherProgramHoldingTheFilesKeepsRebuildOffButNotCheck) {
    ScratchDir d;
    const Loans loans = make(d.path());
    spoil_count(d.path());
    const FileImages before = FileImages::of(d.path());
    const std::vector<std::string> names = names_in(d.path());
    {
        // A writer: check reads beside it; rebuild is refused.
        const LockingProcess writer(dat(d.path()), true);
        ASSERT_TRUE(writer.locked());
        const std::string in_use = "LENDO.DAT in " + d.path() + " is in use by another program (pid " +
                                   std::to_string(writer.pid()) + "); nothing was done\n";
        ChildRun r = lendo_child({"rebuild", d.path()});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.out.find(in_use), std::string::npos) << r.out;
        r = lendo_child({"check", d.path()});
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("deleted count 9"), std::string::npos) << r.out;
    }
    {
        // A reader: another check may look at the files too; rebuild may not
        // change them under it.
        const LockingProcess reader(dat(d.path()), false);
        ASSERT_TRUE(reader.locked());
        EXPECT_EQ(lendo_child({"check", d.path()}).code, 1);
        const ChildRun r = lendo_child({"rebuild", d.path()});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.out.find("LENDO.DAT in " + d.path() + " is in use by another program (pid " +
                             std::to_string(reader.pid()) + "); nothing was done"),
                  std::string::npos)
            << r.out;
    }
    EXPECT_TRUE(FileImages::of(d.path()) == before);
    EXPECT_EQ(names_in(d.path()), names);
    EXPECT_EQ(lendo_child({"rebuild", d.path()}).code, 0);
    expect_loans(d.path(), loans);
}

// Looks at the lock on LENDO.DAT at every call lendo makes of the file service.
class LockProbe : public platform::ForwardingFileService {
public:
    LockProbe(platform::FileService& inner, std::string data) : ForwardingFileService(inner), data_(std::move(data)) {}
    int calls = 0, writer_kept_off = 0, reader_kept_off = 0, files_held = 0;

    uint16_t open(const std::string& p, bool ro, Handle& out) override { return probe(), inner().open(p, ro, out); }
    uint16_t create(const std::string& p, Handle& out) override { return probe(), inner().create(p, out); }
    uint16_t read(Handle h, void* b, size_t n, size_t& got) override { return probe(), inner().read(h, b, n, got); }
    uint16_t write(Handle h, const void* b, size_t n, size_t& put) override {
        return probe(), inner().write(h, b, n, put);
    }
    uint16_t seek(Handle h, int64_t o, platform::Whence w, uint64_t& pos) override {
        return probe(), inner().seek(h, o, w, pos);
    }
    uint16_t read_at(Handle h, uint64_t at, void* b, size_t n, size_t& got) override {
        return probe(), inner().read_at(h, at, b, n, got);
    }
    uint16_t write_at(Handle h, uint64_t at, const void* b, size_t n, size_t& put) override {
        return probe(), inner().write_at(h, at, b, n, put);
    }
    uint16_t commit(Handle h) override { return probe(), inner().commit(h); }
    uint16_t close(Handle h) override { return probe(), inner().close(h); }
    uint16_t find(const std::string& p, std::string& found) override { return probe(), inner().find(p, found); }
    uint16_t stat(Handle h, platform::FileInfo& out) override { return probe(), inner().stat(h, out); }
    uint16_t create_new(const std::string& p, Handle& out) override { return probe(), inner().create_new(p, out); }
    uint16_t remove(const std::string& p) override { return probe(), inner().remove(p); }
    uint16_t rename(const std::string& a, const std::string& b, bool replace) override {
        return probe(), inner().rename(a, b, replace);
    }
    uint16_t commit_folder(const std::string& p) override { return probe(), inner().commit_folder(p); }

private:
    void probe() {
        ++calls;
        writer_kept_off += !lock_free(data_, true);
        reader_kept_off += !lock_free(data_, false);
        files_held += !files_lock_free(data_);
    }
    std::string data_;
};

TEST_F(LendoFolderTest, RebuildHoldsTheWriterAndFilesLocksThroughoutAndCheckTheFilesLockShared) {
    ScratchDir d;
    make(d.path());
    spoil_slot(d.path());
    platform::PosixFileService posix;
    for (const char* command : {"check", "rebuild"}) {
        SCOPED_TRACE(command);
        LockProbe probe(posix, dat(d.path()));
        platform::set_files(&probe);
        std::ostringstream out, err;
        // The command itself, without the dispatcher's look for an
        // interrupted import, which runs before any lock is taken.
        if (std::string(command) == "check") {
            lendo::check_command(d.path(), out, err);
        } else {
            lendo::rebuild_command(d.path(), false, out, err);
        }
        platform::set_files(nullptr);
        data::reset_data_layer();
        EXPECT_GT(probe.calls, 10) << out.str() << err.str();
        // The file is found and opened, and the locks taken, outside the
        // service: every call through it sees them held. Rebuild keeps
        // writers and readers off; check keeps the files still (no writer
        // writes in place) but lets a writer and other readers in.
        EXPECT_EQ(probe.files_held, probe.calls);
        if (std::string(command) == "rebuild") {
            EXPECT_EQ(probe.writer_kept_off, probe.calls);
            EXPECT_EQ(probe.reader_kept_off, probe.calls);
        } else {
            EXPECT_EQ(probe.writer_kept_off, 0);
            EXPECT_EQ(probe.reader_kept_off, 0);
        }
    }
    EXPECT_TRUE(lock_free(dat(d.path()), true));
    EXPECT_TRUE(files_lock_free(dat(d.path())));
}

// ------------------------------------------------------------ durable copies

// Notes every write and commit, with the file it is on (taken from the
// descriptor, so files opened outside the service are named too); a
// folder's commit is noted as a commit of "folder".
class CallOrder : public platform::ForwardingFileService {
public:
    explicit CallOrder(platform::FileService& inner) : ForwardingFileService(inner) {}
    struct Call {
        char op;  // 'w' write, 'c' commit
        std::string file;
    };
    std::vector<Call> calls;

    // The index of the first call of op on file at or after `from`; -1 when none.
    int find(char op, const std::string& file, int from = 0) const {
        for (size_t i = static_cast<size_t>(from); i < calls.size(); ++i)
            if (calls[i].op == op && calls[i].file == file) return static_cast<int>(i);
        return -1;
    }

    uint16_t write(Handle h, const void* b, size_t n, size_t& put) override {
        calls.push_back({'w', name(h)});
        return inner().write(h, b, n, put);
    }
    uint16_t write_at(Handle h, uint64_t at, const void* b, size_t n, size_t& put) override {
        calls.push_back({'w', name(h)});
        return inner().write_at(h, at, b, n, put);
    }
    uint16_t commit(Handle h) override {
        calls.push_back({'c', name(h)});
        return inner().commit(h);
    }
    uint16_t commit_folder(const std::string& folder) override {
        calls.push_back({'c', "folder"});
        return inner().commit_folder(folder);
    }

private:
    static std::string name(Handle h) {
        char link[4096];
        const std::string proc = "/proc/self/fd/" + std::to_string(h);
        const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
        if (n <= 0) return "?";
        const std::string path(link, static_cast<size_t>(n));
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "folder";
        return path.substr(path.find_last_of('/') + 1);
    }
};

TEST_F(LendoFolderTest, EveryCopyIsOnDiskBeforeTheOriginalsChange) {
    ScratchDir d;
    make(d.path());
    spoil_slot(d.path());
    platform::PosixFileService posix;
    CallOrder order(posix);
    platform::set_files(&order);
    std::ostringstream out, err;
    EXPECT_EQ(lendo::run_lendo({"rebuild", d.path()}, out, err), 0) << out.str() << err.str();
    platform::set_files(nullptr);
    data::reset_data_layer();

    const int first_write = order.find('w', "LENDO.DAT");
    ASSERT_GE(first_write, 0);
    const int bak = order.find('c', "LENDO.DAT.bak");
    ASSERT_GE(bak, 0);
    EXPECT_EQ(order.find('w', "LENDO.DAT.bak", bak), -1) << "the copy was written after its commit";
    // Each copy and the new key file are committed before the first write
    // to the data file, and each new name's folder entry right after it.
    for (const char* name : {"LENDO.DAT.bak", "LENDO.K01.tmp", "LENDO.K01.bak", "LENDO.LOST.csv"}) {
        const int c = order.find('c', name);
        EXPECT_GE(c, 0) << name;
        EXPECT_LT(c, first_write) << name;
        if (std::string(name) == "LENDO.K01.tmp") continue;  // its name comes with the rename
        ASSERT_LT(static_cast<size_t>(c + 1), order.calls.size());
        EXPECT_EQ(order.calls[c + 1].op, 'c') << name;
        EXPECT_EQ(order.calls[c + 1].file, "folder") << name << "'s entry is not committed with it";
    }
    // The data file's commit, then the folder's for the rename of the key file.
    const int data_commit = order.find('c', "LENDO.DAT", first_write);
    EXPECT_GT(data_commit, first_write);
    EXPECT_EQ(order.find('w', "LENDO.DAT", data_commit), -1);
    EXPECT_GT(order.find('c', "folder", data_commit), data_commit);
}

TEST_F(LendoFolderTest, AFailedCommitStopsTheRepairAndLosesNothing) {
    ScratchDir base;
    const Loans loans = make(base.path());
    spoil_slot(base.path());
    Loans kept = loans;
    kept.erase(5);
    const FileImages damaged = FileImages::of(base.path());

    // How many commits a rebuild makes, of files and of the folder.
    constexpr unsigned kCommits = FaultFileService::kCommit | FaultFileService::kFolder;
    ScratchDir whole;
    damaged.put(whole.path());
    platform::PosixFileService posix;
    FaultFileService counter(posix);
    platform::set_files(&counter);
    std::ostringstream o, e;
    ASSERT_EQ(lendo::run_lendo({"rebuild", whole.path()}, o, e), 0);
    platform::set_files(nullptr);
    data::reset_data_layer();
    const uint64_t commits = counter.calls(kCommits);
    ASSERT_GE(commits, 8u);

    for (uint64_t k = 1; k <= commits; ++k) {
        SCOPED_TRACE("commit " + std::to_string(k) + " fails");
        ScratchDir d;
        damaged.put(d.path());
        FaultFileService faults(posix);
        CallOrder order(faults);
        faults.fail_at(k, kCommits, EIO);
        platform::set_files(&order);
        std::ostringstream out, err;
        const int code = lendo::run_lendo({"rebuild", d.path()}, out, err);
        platform::set_files(nullptr);
        data::reset_data_layer();
        EXPECT_TRUE(faults.fired());
        EXPECT_EQ(code, 2) << out.str();
        // Before the data file is written the originals are as they were;
        // after, the copy holds them.
        if (order.find('w', "LENDO.DAT") < 0) {
            EXPECT_TRUE(FileImages::of(d.path()) == damaged) << err.str();
            EXPECT_NE(err.str().find("nothing was changed"), std::string::npos) << err.str();
        } else {
            EXPECT_TRUE(read_file(dat(d.path()) + ".bak") == damaged.dat);
            EXPECT_TRUE(read_file(k01(d.path()) + ".bak") == damaged.key);
        }
        // Run again, it repairs the files; when the first was cut short
        // after it had begun to change them (its mark is there), the copies
        // it made of them as they were are kept.
        const bool changed = order.find('w', "LENDO.DAT") >= 0 && file_exists(d.file("LENDO.REBUILDING"));
        std::string text;
        EXPECT_EQ(lendo_here({"rebuild", d.path()}, text), 0) << text;
        data::reset_data_layer();
        expect_loans(d.path(), kept);
        if (changed) {
            EXPECT_TRUE(read_file(dat(d.path()) + ".bak") == damaged.dat) << "the copy of the original is lost";
            EXPECT_TRUE(read_file(k01(d.path()) + ".bak") == damaged.key) << "the copy of the original is lost";
        }
        EXPECT_FALSE(file_exists(d.file("LENDO.REBUILDING")));
        if (HasFailure()) return;
    }
}

// A file service that ends the process just before its k-th call that
// changes a file or the folder (0: never), as a kill between two steps of a
// command; it counts those calls.
class KillBefore : public platform::ForwardingFileService {
public:
    static constexpr int kKilled = 99;
    KillBefore(platform::FileService& inner, uint64_t k) : ForwardingFileService(inner), k_(k) {}
    uint64_t changes() const { return n_; }

    uint16_t write(Handle h, const void* buf, size_t n, size_t& put) override {
        step();
        return ForwardingFileService::write(h, buf, n, put);
    }
    uint16_t write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t& put) override {
        step();
        return ForwardingFileService::write_at(h, offset, buf, n, put);
    }
    uint16_t commit(Handle h) override {
        step();
        return ForwardingFileService::commit(h);
    }
    uint16_t create_new(const std::string& path, Handle& out) override {
        step();
        return ForwardingFileService::create_new(path, out);
    }
    uint16_t remove(const std::string& path) override {
        step();
        return ForwardingFileService::remove(path);
    }
    uint16_t rename(const std::string& from, const std::string& to, bool replace) override {
        step();
        return ForwardingFileService::rename(from, to, replace);
    }
    uint16_t commit_folder(const std::string& folder) override {
        step();
        return ForwardingFileService::commit_folder(folder);
    }

private:
    void step() {
        if (++n_ == k_) ::_exit(kKilled);
    }
    uint64_t k_, n_ = 0;
};

// A rebuild killed at any step and run again lists each lost entry once:
// the rows an earlier rebuild listed stay as they are, and each key entry
// naming a record the data file no longer holds follows them once, whether
// or not the run cut short had listed it already.
TEST_F(LendoFolderTest, ARebuildRunAgainAfterOneCutShortListsEachLostEntryOnce) {
    ScratchDir base;
    Loans kept = make(base.path());
    spoil_slot(base.path());  // slot 5, listed by the rebuild that repairs it
    std::string text;
    ASSERT_EQ(lendo_here({"rebuild", base.path()}, text), 0) << text;
    data::reset_data_layer();
    const Bytes earlier = read_file(base.file("LENDO.LOST.csv"));
    ASSERT_EQ(std::string(earlier.begin(), earlier.end()), "record,borrower,tape,comment\r\n5,N05,,\r\n");
    for (uint32_t n : {2u, 9u}) patch(dat(base.path()), kFirstSlot + (n - 1) * kSlot, Bytes(kSlot, 0));
    for (uint32_t n : {2u, 5u, 9u}) kept.erase(n);
    const FileImages damaged = FileImages::of(base.path());
    const std::string listed = std::string(earlier.begin(), earlier.end()) + "2,N02,,\r\n9,N09,,\r\n";
    auto put_back = [&](const std::string& d) {
        damaged.put(d);
        write_file(d + "/LENDO.LOST.csv", earlier);
    };

    platform::PosixFileService posix;
    uint64_t steps = 0;
    {
        ScratchDir d;
        put_back(d.path());
        KillBefore count(posix, 0);
        platform::set_files(&count);
        std::ostringstream out, err;
        EXPECT_EQ(lendo::run_lendo({"rebuild", d.path()}, out, err), 0) << out.str() << err.str();
        platform::set_files(nullptr);
        data::reset_data_layer();
        steps = count.changes();
        const Bytes list = read_file(d.file("LENDO.LOST.csv"));
        EXPECT_EQ(std::string(list.begin(), list.end()), listed);
    }
    ASSERT_GE(steps, 8u);
    for (uint64_t k = 1; k <= steps; ++k) {
        SCOPED_TRACE("killed before change " + std::to_string(k) + " of " + std::to_string(steps));
        ScratchDir d;
        put_back(d.path());
        const ChildRun cut = in_child([&](std::string& t) {
            KillBefore kill(posix, k);
            platform::set_files(&kill);
            std::ostringstream out, err;
            const int code = lendo::run_lendo({"rebuild", d.path()}, out, err);
            t = out.str() + err.str();
            return code;
        });
        EXPECT_EQ(cut.code, KillBefore::kKilled) << cut.out;
        // Cut short after it began to change the originals: its mark says
        // so, and the copies it made of them as they were are kept.
        const bool marked = file_exists(d.file("LENDO.REBUILDING"));
        EXPECT_EQ(lendo_here({"rebuild", d.path()}, text), 0) << text;
        if (marked) {
            EXPECT_TRUE(read_file(dat(d.path()) + ".bak") == damaged.dat) << "the copy of the original is lost";
            EXPECT_TRUE(read_file(k01(d.path()) + ".bak") == damaged.key) << "the copy of the original is lost";
        }
        data::reset_data_layer();
        const Bytes list = read_file(d.file("LENDO.LOST.csv"));
        EXPECT_EQ(std::string(list.begin(), list.end()), listed);
        expect_loans(d.path(), kept);
        EXPECT_FALSE(file_exists(d.file("LENDO.REBUILDING")));
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace vm::test::faults
