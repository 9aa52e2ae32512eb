// The base of every file service that sits in front of another one: each
// call goes on to the inner service unchanged. A wrapper overrides only the
// calls it changes or watches; every other call still reaches the inner
// service's own, so the positioned reads and writes, locks, commits and
// folder calls of the program are never replaced by a stand-in.
#pragma once

#include "platform/file_service.h"

namespace vm::platform {

class ForwardingFileService : public FileService {
public:
    explicit ForwardingFileService(FileService& inner) : inner_(inner) {}

    uint16_t open(const std::string& path, bool read_only, Handle& out) override {
        return inner_.open(path, read_only, out);
    }
    uint16_t create(const std::string& path, Handle& out) override { return inner_.create(path, out); }
    uint16_t read(Handle h, void* buf, size_t n, size_t& got) override { return inner_.read(h, buf, n, got); }
    uint16_t write(Handle h, const void* buf, size_t n, size_t& put) override { return inner_.write(h, buf, n, put); }
    uint16_t seek(Handle h, int64_t offset, Whence whence, uint64_t& pos) override {
        return inner_.seek(h, offset, whence, pos);
    }
    uint16_t commit(Handle h) override { return inner_.commit(h); }
    void start_commit(Handle h) override { inner_.start_commit(h); }
    uint16_t close(Handle h) override { return inner_.close(h); }
    uint16_t lock_byte(Handle h, uint64_t offset, LockMode mode, int wait_ms) override {
        return inner_.lock_byte(h, offset, mode, wait_ms);
    }
    uint16_t probe_lock(Handle h, uint64_t offset, uint64_t length, bool exclusive, bool& held,
                        uint64_t& start) override {
        return inner_.probe_lock(h, offset, length, exclusive, held, start);
    }
    long lock_holder(Handle h, uint64_t offset) override { return inner_.lock_holder(h, offset); }
    uint16_t find(const std::string& path, std::string& found) override { return inner_.find(path, found); }
    uint16_t open_append(const std::string& path, Handle& out, bool& created) override {
        return inner_.open_append(path, out, created);
    }
    uint16_t stat(Handle h, FileInfo& out) override { return inner_.stat(h, out); }
    uint16_t stat_path(const std::string& path, FileInfo& out) override { return inner_.stat_path(path, out); }
    uint16_t create_new(const std::string& path, Handle& out) override { return inner_.create_new(path, out); }
    uint16_t remove(const std::string& path) override { return inner_.remove(path); }
    uint16_t rename(const std::string& from, const std::string& to, bool replace) override {
        return inner_.rename(from, to, replace);
    }
    uint16_t commit_folder(const std::string& folder) override { return inner_.commit_folder(folder); }
    uint16_t lock_folder(const std::string& folder, bool exclusive, int wait_ms, Handle& out) override {
        return inner_.lock_folder(folder, exclusive, wait_ms, out);
    }
    uint16_t make_folder(const std::string& path) override { return inner_.make_folder(path); }
    uint16_t remove_folder(const std::string& path) override { return inner_.remove_folder(path); }
    uint16_t list_folder(const std::string& path, std::vector<std::string>& names) override {
        return inner_.list_folder(path, names);
    }
    uint16_t name_kind(const std::string& path, NameKind& kind) override { return inner_.name_kind(path, kind); }
    uint16_t next_data(Handle h, uint64_t from, uint64_t& at) override { return inner_.next_data(h, from, at); }
    uint16_t link(const std::string& existing, const std::string& name) override { return inner_.link(existing, name); }
    // A service in front of another sees every read: it offers no mapping.
    const uint8_t* map(Handle, uint64_t) override { return nullptr; }
    bool maps() const override { return false; }
    uint16_t read_at(Handle h, uint64_t offset, void* buf, size_t n, size_t& got) override {
        return inner_.read_at(h, offset, buf, n, got);
    }
    uint16_t write_at(Handle h, uint64_t offset, const void* buf, size_t n, size_t& put) override {
        return inner_.write_at(h, offset, buf, n, put);
    }

protected:
    FileService& inner() { return inner_; }

private:
    FileService& inner_;
};

}  // namespace vm::platform
