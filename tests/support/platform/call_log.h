// A file service that sits in front of another one and notes every call in
// order: its kind and the loan file it is on, so a test knows what the k-th
// call was, or which calls an operation made in which order. Positioned
// reads and writes, locks and commits go on to the wrapped service's own
// calls, as the program makes them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/file_service.h"
#include "platform/forwarding_files.h"
#include "support/platform/fault_files.h"

namespace vm::test {

class CallLog : public platform::ForwardingFileService {
public:
    using Op = platform::FaultFileService::Op;
    using Handle = platform::Handle;
    struct Call {
        unsigned op;       // a FaultFileService::Op
        std::string file;  // "LENDO.DAT", "LENDO.K01", "LENDO.JNL", or "" for another file
    };
    explicit CallLog(platform::FileService& inner) : ForwardingFileService(inner) {}
    std::vector<Call> calls;

    // The number (from 1) of the k-th call of the kinds in ops, counted from
    // call `from`; 0 when there is none.
    size_t nth(unsigned ops, uint64_t k, size_t from = 0) const {
        for (size_t i = from; i < calls.size(); ++i)
            if ((calls[i].op & ops) && --k == 0) return i + 1;
        return 0;
    }
    // The calls of the kinds in ops from call `from` on, as "W DAT", "C K01"
    // ... (W write, C commit, S start of a commit's writeback, R read),
    // joined by ", ".
    std::string summary(unsigned ops, size_t from = 0) const {
        std::string s;
        for (size_t i = from; i < calls.size(); ++i) {
            if (!(calls[i].op & ops)) continue;
            const unsigned op = calls[i].op;
            const char* kind = op == platform::FaultFileService::kWrite         ? "W"
                               : op == platform::FaultFileService::kCommit      ? "C"
                               : op == platform::FaultFileService::kStartCommit ? "S"
                               : op == platform::FaultFileService::kRead        ? "R"
                                                                                : "?";
            if (!s.empty()) s += ", ";
            s += std::string(kind) + " " + (calls[i].file.size() >= 3 ? calls[i].file.substr(6) : "-");
        }
        return s;
    }

    uint16_t open(const std::string& path, bool read_only, Handle& out) override {
        const uint16_t e = inner().open(path, read_only, out);
        note(platform::FaultFileService::kOpen, path, e, out);
        return e;
    }
    uint16_t create(const std::string& path, Handle& out) override {
        const uint16_t e = inner().create(path, out);
        note(platform::FaultFileService::kCreate, path, e, out);
        return e;
    }
    uint16_t open_append(const std::string& path, Handle& out, bool& created) override {
        const uint16_t e = inner().open_append(path, out, created);
        note(platform::FaultFileService::kOpen, path, e, out);  // one open, as the fault service counts it
        return e;
    }
    uint16_t create_new(const std::string& path, Handle& out) override {
        const uint16_t e = inner().create_new(path, out);
        note(platform::FaultFileService::kCreate, path, e, out);
        return e;
    }
    uint16_t read(Handle h, void* buf, size_t n, size_t& got) override {
        log(platform::FaultFileService::kRead, h);
        return inner().read(h, buf, n, got);
    }
    uint16_t read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t& got) override {
        log(platform::FaultFileService::kRead, h);
        return inner().read_at(h, offset, buf, n, got);
    }
    uint16_t write(Handle h, const void* buf, size_t n, size_t& put) override {
        log(platform::FaultFileService::kWrite, h);
        return inner().write(h, buf, n, put);
    }
    uint16_t write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t& put) override {
        log(platform::FaultFileService::kWrite, h);
        return inner().write_at(h, offset, buf, n, put);
    }
    uint16_t seek(Handle h, int64_t offset, platform::Whence whence, uint64_t& pos) override {
        log(platform::FaultFileService::kSeek, h);
        return inner().seek(h, offset, whence, pos);
    }
    uint16_t commit(Handle h) override {
        log(platform::FaultFileService::kCommit, h);
        return inner().commit(h);
    }
    void start_commit(Handle h) override {
        log(platform::FaultFileService::kStartCommit, h);
        inner().start_commit(h);
    }
    uint16_t close(Handle h) override {
        log(platform::FaultFileService::kClose, h);
        names_.erase(h);
        return inner().close(h);
    }
    uint16_t lock_byte(Handle h, uint64_t offset, platform::LockMode mode, int wait_ms) override {
        log(platform::FaultFileService::kLock, h);
        return inner().lock_byte(h, offset, mode, wait_ms);
    }
    uint16_t find(const std::string& path, std::string& found) override {
        calls.push_back({platform::FaultFileService::kFind, ""});
        return inner().find(path, found);
    }
    uint16_t stat(Handle h, platform::FileInfo& out) override {
        log(platform::FaultFileService::kStat, h);
        return inner().stat(h, out);
    }
    uint16_t remove(const std::string& path) override {
        calls.push_back({platform::FaultFileService::kRemove, loan_file(path)});
        return inner().remove(path);
    }
    uint16_t rename(const std::string& from, const std::string& to, bool replace) override {
        calls.push_back({platform::FaultFileService::kRename, loan_file(to)});
        return inner().rename(from, to, replace);
    }
    uint16_t commit_folder(const std::string& folder) override {
        calls.push_back({platform::FaultFileService::kFolder, ""});
        return inner().commit_folder(folder);
    }
    uint16_t make_folder(const std::string& path) override {
        calls.push_back({platform::FaultFileService::kMakeFolder, ""});
        return inner().make_folder(path);
    }
    uint16_t remove_folder(const std::string& path) override {
        calls.push_back({platform::FaultFileService::kRemoveFolder, ""});
        return inner().remove_folder(path);
    }
    uint16_t list_folder(const std::string& path, std::vector<std::string>& names) override {
        calls.push_back({platform::FaultFileService::kList, ""});
        return inner().list_folder(path, names);
    }
    uint16_t name_kind(const std::string& path, platform::NameKind& kind) override {
        calls.push_back({platform::FaultFileService::kList, loan_file(path)});
        return inner().name_kind(path, kind);
    }

private:
    static std::string loan_file(const std::string& path) {
        for (const char* name : {"LENDO.DAT", "LENDO.K01", "LENDO.JNL"})
            if (path.size() >= 9 && path.compare(path.size() - 9, 9, name) == 0) return name;
        return "";
    }
    void note(unsigned op, const std::string& path, uint16_t e, Handle h) {
        calls.push_back({op, loan_file(path)});
        if (e == 0) names_[h] = loan_file(path);
    }
    void log(unsigned op, Handle h) {
        auto it = names_.find(h);
        calls.push_back({op, it == names_.end() ? "" : it->second});
    }

    std::map<Handle, std::string> names_;
};

}  // namespace vm::test
