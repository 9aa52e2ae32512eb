// The file state of a keyed file (a data file and its keys) as the record
// operations keep it while the program runs: open state, the data and key
// files, the current record with its slot header and saved key values, the
// sequential reading position and which key orders it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "data/declaration.h"
#include "data/key_file.h"
#include "data/key_position.h"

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
    // Read-only use: the files are opened for reading only and the lock on
    // the data file is a shared one, so any number of readers may look at the
    // files together while no writer has them. Takes effect at the next open.
    void set_read_only(bool on) { read_only_ = on; }
    bool read_only() const { return read_only_; }
    // Opens the data file and its keys. Returns the error code: 0, or one of
    // the reported failures of OPEN.
    uint16_t open_storage();
    // Closes the data file and every key file.
    void close_storage();
    // Makes the data file and its keys at path, empty, so that they appear
    // whole or not at all (create.cpp). Returns 0 or the DOS error of a data
    // file that cannot be made (nothing is then in place); halts as CREATE
    // does on other failures.
    uint16_t create_storage(const std::string& path);
    // Back to the state at program start (closed, no order).
    void reset();

    const std::string& path() const { return path_; }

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
    // Commits the data file and every changed key file; a failure halts.
    void commit_all();
    // Writes a planned change in rounds, a commit at the end of each, in the
    // order write_order.cpp sets out: ADD (the data file's add and each
    // key's insert planned), DELETE (the data file's remove and each key's
    // delete planned), and a change in two parts: first the keys' deletes
    // of the old values, then the data file's rewrite with the keys' inserts
    // of the new ones.
    void write_add();
    void write_delete();
    void write_change_removes();
    void write_change();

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
    const FileDecl& decl_;
    uint8_t* record_;
    std::vector<std::unique_ptr<Key>> keys_;
    bool open_ = false;
    bool read_only_ = false;
    std::string folder_;
    std::string path_;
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
