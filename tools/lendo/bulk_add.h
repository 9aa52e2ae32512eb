// The loans of an import written into the staged copy of the loan files at
// once, as ADD would place them one by one: each loan into the slot at the
// head of the free chain while there is one, else appended; the header
// counting them, its live range and free chain as ADD leaves them, stamped
// with the time at the end. The key file is built anew, whole (data/
// key_build.h), from the entries it held and those of the new loans, put in
// key order: the same entries in the same order as ADD's inserts give, in
// full nodes. Appended slots go out a megabyte at a time.
//
// Nothing uses the staged copy until it is switched in, so the files are
// written straight through and committed by the switch. A slot that cannot
// be written, or a free chain that leads into a live slot, halts with the
// data file's code (36) and a key file that cannot be read or written with
// the key file's (38), as ADD halts: the import then says the copy cannot be
// written and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/data_format.h"
#include "data/declaration.h"
#include "data/loan.h"
#include "entry_sort.h"
#include "platform/file_service.h"

namespace vm::data {
class KeyBuilder;
}

namespace lendo {

class BulkAdd {
public:
    struct Plan {
        uint32_t loans = 0;         // loans to come
        uint32_t keyed = 0;         // of them with a key value the key keeps
        bool in_key_order = false;  // into empty files, each one's entry after the one before it
        size_t sort_memory = EntrySorter::kRunBytes;
        std::string sort_folder;  // where entries that do not fit the memory are sorted through
    };
    // On the staged files at data_path and key_path, as CREATE made them or
    // the copy of the folder's files holds them (the keyed file of the
    // staged copy open on them no more).
    BulkAdd(const std::string& data_path, const std::string& key_path, const Plan& plan);
    ~BulkAdd();
    BulkAdd(const BulkAdd&) = delete;
    BulkAdd& operator=(const BulkAdd&) = delete;

    // Reads the data file's header and the entries the key holds.
    void open();
    // Places the next loan; false, with nothing placed, when it is more
    // than the plan's loans or its entry would not come in the planned key
    // order (the input changed since the plan was made).
    bool add(const vm::data::LoanRecord& loan);
    // Writes what is left, the header and the key file.
    void finish();

private:
    [[noreturn]] void data_failed(uint16_t dos) const;
    [[noreturn]] void key_failed(uint16_t dos) const;
    void flush_appended();
    void add_entry(uint32_t rec, const uint8_t* value);

    std::string data_path_, key_path_;
    Plan plan_;
    const vm::data::FileDecl& decl_;
    const vm::data::KeyDecl& key_;
    vm::platform::Handle dat_ = vm::platform::kNoHandle, k01_ = vm::platform::kNoHandle;
    vm::data::DataHeader hdr_;
    size_t slot_length_ = 0;
    // Appended slots not yet written: from slot appended_first_ on.
    std::vector<uint8_t> appended_;
    uint32_t appended_first_ = 0;
    uint32_t added_ = 0;
    std::vector<uint8_t> value_, last_;  // of the new loan, and of the entry before it
    // The key's entries: straight to the builder when they come in key
    // order into an empty key, else through the sorter.
    std::unique_ptr<EntrySorter> sorter_;
    std::unique_ptr<vm::data::KeyBuilder> builder_;
};

}  // namespace lendo
