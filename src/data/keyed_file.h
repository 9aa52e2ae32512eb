// The file state of a keyed file (a data file and its keys) as the record
// operations keep it while the program runs: open state, the data and key
// files, the current record with its slot header and saved key values, the
// sequential reading position and which key orders it; and, for the one
// writer of the folder, the redo journal beside the files through which
// every edit is committed (docs/storage.md says how, step by step).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/declaration.h"
#include "data/journal.h"
#include "data/key_file.h"
#include "data/key_position.h"
#include "data/loan_locks.h"
#include "data/pending_writes.h"
#include "platform/owned_handle.h"

namespace vm::data {

class KeyedFile;

class Key {
public:
    Key(KeyedFile& file, const KeyDecl& decl, unsigned number);
    KeyedFile& file() { return file_; }
    const KeyDecl& decl() const { return decl_; }
    unsigned number() const { return number_; }
    size_t length() const { return decl_.length(); }

    KeyFile kf;
    // The key value of the current record as read or written last.
    std::vector<uint8_t> saved;
    // The entry at the position, kept to find the position again.
    uint32_t pos_rec = 0;
    std::vector<uint8_t> pos_value;

private:
    KeyedFile& file_;
    const KeyDecl& decl_;
    unsigned number_;
};

class KeyedFile {
public:
    KeyedFile(const FileDecl& decl, uint8_t* record);
    KeyedFile(const KeyedFile&) = delete;
    KeyedFile& operator=(const KeyedFile&) = delete;

    const FileDecl& decl() const { return decl_; }
    uint8_t* record() { return record_; }
    size_t key_count() const { return keys_.size(); }
    Key& key(size_t i) { return *keys_[i]; }

    bool is_open() const { return open_; }
    // The folder the file's name is qualified against: empty (the default)
    // for the current directory. Takes effect at the next open or create.
    void set_folder(const std::string& folder) { folder_ = folder; }
    const std::string& folder() const { return folder_; }
    // Read-only use: the files are opened for reading only, beside the one
    // writer if there is one: a reader holds the files lock shared, reads
    // the journal's committed records and lays them over the files, so that
    // it reads one consistent state of committed edits while the writer
    // goes on. Takes effect at the next open.
    void set_read_only(bool on) { read_only_ = on; }
    bool read_only() const { return read_only_; }
    // Journaled use (the default): every edit is committed through the
    // journal LENDO.JNL, made beside the data file when there is none. Off
    // for files that no one else uses yet (a staged copy being filled): each
    // edit is then written straight to the files and both are flushed.
    // Takes effect at the next open.
    void set_journaled(bool on) { journaled_ = on; }
    // Opens the data file and its keys. Returns the error code: 0, or one of
    // the reported failures of OPEN.
    uint16_t open_storage();
    // Closes the data file and every key file; a writer checkpoints first,
    // so that the two files alone hold every edit (unless a reader keeps
    // them still, or the disk fails: the journal then keeps the edits for
    // the next open).
    void close_storage();
    // Makes the data file and its keys at path, empty, so that they appear
    // whole or not at all (create.cpp). Returns 0 or the DOS error of a data
    // file that cannot be made (nothing is then in place); halts as CREATE
    // does on other failures.
    uint16_t create_storage(const std::string& path);
    // Back to the state at program start (closed, no order).
    void reset();

    const std::string& path() const { return path_; }

    // Reads n bytes at offset of the open data file or of the first key's
    // file as the record operations read them: with what the journal holds
    // for them (a reader) or what an edit staged laid over them. got as
    // read_at gives it. For readings in large blocks beside the record
    // operations (lendo's readings of every loan).
    uint16_t read_through(LoanFile f, uint64_t offset, void* buf, size_t n, size_t& got);

    // Opens a closed file for an operation that opens it implicitly; a
    // failure halts with the code (or, when code is 0, the open's own code)
    // and the text.
    void open_or_halt(uint16_t code, const char* text);
    // Reads record n into the record area: the current record becomes n with
    // its slot header and every key's saved value. False for a deleted slot
    // (the record area and the current record are then untouched).
    bool load_record(uint32_t n);
    // Every key's saved value built from the record area.
    void rebuild_saved();
    // Commits the planned change of the data file and of every key as one
    // edit: handed on by each (staged), appended to the journal as one
    // record and flushed; then written in place (now, or once a reader lets
    // go of the files). Without the journal: written straight to the files
    // and both flushed. A failure that stays halts: 36 for the data file and
    // the journal, 38 for a key file.
    void commit_edit();
    // Stages what the keys have planned so far, so that a later plan of the
    // same edit reads it (a change of borrower: the old entries out, then
    // the new ones in).
    void stage_keys();
    // A checkpoint: every committed edit written in place, both files
    // flushed, a new generation of the journal begun. Waits up to wait_ms
    // for readers that hold the files; true when it was made (or there was
    // nothing to make).
    // quiet: no prompt and no halt on a failure (at close, where the
    // journal keeps what could not be written).
    bool checkpoint(int wait_ms, bool quiet = false);
    // Called while the program waits for a key, with the clock ticks now:
    // committed edits are written in place once readers let go, and a
    // checkpoint is made about two seconds after the last edit.
    void idle(uint32_t now_ticks);

    // What a reader laid over the files: the journal's committed records,
    // and whether a writer had the folder then.
    struct JournalView {
        bool writer_present = false;
        size_t records = 0;  // records laid over the files
        size_t ranges = 0;
    };
    const JournalView& journal_view() const { return view_; }
    const Journal& journal() const { return journal_; }
    // The writer: records its open found in the journal and replayed, and
    // whether every committed edit is in the files and checkpointed.
    size_t replayed() const { return replayed_; }
    bool journal_clean() const { return pending_.committed_empty() && journal_.records() == 0; }

    DataFile df;
    // Current record.
    bool valid = false;
    uint32_t current = 0;
    uint8_t slot_status = 0;
    uint32_t slot_link = 0;
    // Sequential reading.
    KeyOrderState pos;
    Key* order = nullptr;
    // Checks the rules every position state keeps (key_order.cpp), in the
    // builds that check invariants.
    void check_position() const;

private:
    // The steps of open_storage: the data file opened and locked, handed to
    // df, the journal's side, the header read (waiting while another
    // station has the file locked), the position cleared, the keys opened.
    // fail_open undoes what was done and gives the code.
    uint16_t open_data_handle(const std::string& path, platform::OwnedHandle& h);
    void attach_data_file(platform::Handle h, const std::string& path);
    uint16_t read_unlocked_header(DataHeader& hdr);
    void clear_position();
    uint16_t fail_open(uint16_t code);
    uint16_t open_writer_side(platform::Handle h, const std::string& path);
    uint16_t open_reader_side(platform::Handle h, const std::string& path);
    uint16_t open_keys();
    // Takes the journal as found: its records into the pending writes; in
    // place and checkpointed at once when no reader holds the files.
    uint16_t take_journal(const uint8_t* base);
    // Writes every committed range in place while the files lock is held
    // exclusive; 0, or the DOS error of a write that failed for good.
    // Writes every range of the maps (one per file) in place; 0, or the DOS
    // error of a write that failed for good, with the failing file.
    uint16_t write_in_place(const RangeMap* maps, LoanFile& failed);
    bool try_write_in_place();
    [[noreturn]] void write_failed(LoanFile file, uint16_t e);
    platform::Handle handle_of(LoanFile f);
    void drop_journal_state();

    const FileDecl& decl_;
    uint8_t* record_;
    std::vector<std::unique_ptr<Key>> keys_;
    bool open_ = false;
    bool read_only_ = false;
    bool journaled_ = true;
    std::string folder_;
    std::string path_;

    // The journal and what the files do not hold yet.
    PendingWrites pending_;
    Journal journal_;
    // Everything committed since the last checkpoint, written again in place
    // when a flush of the files fails (the system may then have dropped it).
    RangeMap since_checkpoint_[kLoanFiles];
    uint32_t last_commit_tick_ = 0;
    size_t replayed_ = 0;
    uint64_t tail_ = 0;  // the committed tail told to readers (loan_locks.h), 0: none yet
    void tell_tail();
    // The journal's generation begins again from the files as they were
    // opened (another program changed them since the last checkpoint),
    // before the first edit is appended.
    bool rebase_ = false;
    uint8_t rebase_header_[kDataHeaderSize] = {};
    bool idle_due_ = false;  // committed edits wait for the idle checkpoint
    JournalView view_;
};

// Waiting for a file locked by another station: a Ctrl-Break seen in the wait
// calls this hook (the runtime installs its stop prompt, which ends the run
// or returns to go on waiting). Without a hook the wait gives up and OPEN
// reports 32 "FILE IS ALREADY LOCKED".
using LockBreakHook = void (*)();
void set_lock_break_hook(LockBreakHook hook);

// Told when OPEN starts waiting for a file locked by another station (true)
// and when the wait ends (false), so that the runtime can say on the screen
// why nothing happens. Without a notice the wait is silent.
using LockWaitNotice = void (*)(const std::string& path, bool waiting);
void set_lock_wait_notice(LockWaitNotice notice);

}  // namespace vm::data
