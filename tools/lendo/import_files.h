// A file service for record operations on files that nothing depends on
// until they are committed some other way (a staged copy of the loan files
// before its switch): they need neither their commits nor their writes to
// reach the files at once, so the writes are kept in memory, 4 KiB pages of
// the files at a time, and written out when a page must make room, when a
// file is read or written other than at a given offset, and at the end
// (flush), in the order of the files' offsets. (lendo import no longer adds
// through the record operations: it writes its staged copy in whole blocks,
// bulk_add.h.) Reads see every write, kept or written out;
// a file's length is as if every write had been made. The pages held are
// bounded (16 MiB), whatever the input's length.
//
// Every other call goes to the service in use. A write that cannot be made
// when its page is written out is the failure of the call that made room
// (a write, a read or a close), or of flush.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/forwarding_files.h"

namespace lendo {

class StagedWrites : public vm::platform::ForwardingFileService {
public:
    explicit StagedWrites(vm::platform::FileService& inner, size_t max_pages = kMaxPages)
        : ForwardingFileService(inner), max_pages_(max_pages) {}
    StagedWrites(const StagedWrites&) = delete;
    StagedWrites& operator=(const StagedWrites&) = delete;

    // Writes out every page kept; 0 or the DOS error of the first write
    // that failed.
    uint16_t flush();

    uint16_t read(vm::platform::Handle h, void* buf, size_t n, size_t& got) override;
    uint16_t write(vm::platform::Handle h, const void* buf, size_t n, size_t& put) override;
    uint16_t seek(vm::platform::Handle h, int64_t offset, vm::platform::Whence whence, uint64_t& pos) override;
    uint16_t commit(vm::platform::Handle) override { return vm::platform::kDosOk; }
    void start_commit(vm::platform::Handle) override {}
    uint16_t close(vm::platform::Handle h) override;
    uint16_t read_at(vm::platform::Handle h, uint64_t offset, void* buf, size_t n, size_t& got) override;
    uint16_t write_at(vm::platform::Handle h, uint64_t offset, const void* buf, size_t n, size_t& put) override;
    uint16_t stat(vm::platform::Handle h, vm::platform::FileInfo& out) override;

    static constexpr size_t kPageSize = 4096;
    static constexpr size_t kMaxPages = 4096;  // 16 MiB

private:
    struct Page {
        vm::platform::Handle h = vm::platform::kNoHandle;
        uint64_t index = 0;  // offset / kPageSize
        bool dirty = false;
        size_t older = SIZE_MAX, newer = SIZE_MAX;  // the use order, most recent last
        std::vector<uint8_t> bytes;
    };
    // What is known of a file written through this service.
    struct FileState {
        uint64_t length = 0;   // as if every write had been made
        uint64_t on_disk = 0;  // what the file itself holds (beyond it: nothing yet)
    };

    static uint64_t key(vm::platform::Handle h, uint64_t index) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(h)) << 40) | index;
    }
    uint16_t state_of(vm::platform::Handle h, FileState*& out);
    uint16_t page_for_write(vm::platform::Handle h, uint64_t index, FileState& f, Page*& out);
    uint16_t write_out(Page& p);
    uint16_t make_room();
    uint16_t drop_file(vm::platform::Handle h);  // writes out and forgets a file's pages
    void unlink_use(size_t i);
    void link_newest(size_t i);

    size_t max_pages_;
    std::vector<Page> pages_;
    std::vector<size_t> free_;
    std::unordered_map<uint64_t, size_t> at_;
    std::unordered_map<vm::platform::Handle, FileState> files_;
    size_t oldest_ = SIZE_MAX, newest_ = SIZE_MAX;
};

}  // namespace lendo
