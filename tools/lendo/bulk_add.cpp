#include "bulk_add.h"

#include <unistd.h>

#include <cstring>

#include "data/date_stamp.h"
#include "data/error_codes.h"
#include "data/key_build.h"
#include "data/key_file.h"
#include "data/loan_locks.h"
#include "platform/failure.h"
#include "platform/le.h"

namespace lendo {

using vm::platform::files;
using vm::platform::kDosOk;
using vm::platform::kNoHandle;

namespace {

constexpr size_t kAppendBytes = 1024 * 1024;  // of appended slots written at a time

}  // namespace

BulkAdd::BulkAdd(const std::string& data_path, const std::string& key_path, const Plan& plan)
    : data_path_(data_path),
      key_path_(key_path),
      plan_(plan),
      decl_(vm::data::loan_declaration()),
      key_(decl_.keys.at(0)),
      value_(key_.length()) {}

BulkAdd::~BulkAdd() {
    builder_.reset();
    if (dat_ != kNoHandle) files().close(dat_);
    if (k01_ != kNoHandle) files().close(k01_);
}

void BulkAdd::data_failed(uint16_t dos) const {
    vm::platform::set_dos_error(dos);
    vm::platform::halt(vm::data::kInvalidDataFile, data_path_);
}

void BulkAdd::key_failed(uint16_t dos) const {
    vm::platform::set_dos_error(dos);
    vm::platform::halt(vm::data::kInvalidKeyFile, key_path_);
}

void BulkAdd::open() {
    if (uint16_t e = files().open(data_path_, false, dat_)) data_failed(e);
    // The staged copy is held for as long as it is written, as the keyed
    // file that made it held it: a program that finds the staging folder
    // then knows that an import is at work on it, not one cut short.
    if (uint16_t e = vm::data::take_lock(dat_, vm::data::LoanLock::kWriter, vm::platform::LockMode::kExclusive, 0))
        data_failed(e);
    uint8_t image[vm::data::kDataHeaderSize];
    size_t got = 0;
    if (uint16_t e = files().read_at(dat_, 0, image, sizeof image, got)) data_failed(e);
    if (got != sizeof image) data_failed(vm::platform::kDosReadFault);
    hdr_ = vm::data::decode_data_header(image);
    slot_length_ = hdr_.slot_length;
    if (slot_length_ != decl_.record_length + vm::data::kSlotHeaderSize) data_failed(kDosOk);
    appended_.reserve(kAppendBytes + slot_length_);

    // The entries the key holds, in the order of its leaves: the key's own
    // walk, which halts on damage as an insert into it would.
    uint32_t held = 0;
    {
        vm::data::KeyFile kf;
        if (uint16_t e = kf.open(key_path_, key_, true)) key_failed(e);
        held = kf.header().entry_count;
        if (held > 0 || hdr_.slot_count > 0 || !plan_.in_key_order) {
            sorter_ = std::make_unique<EntrySorter>(key_.length(), plan_.sort_folder, plan_.sort_memory);
            std::vector<uint8_t> v(key_.length());
            for (vm::data::KeyPos p = kf.first(); !p.none(); p = kf.after(p)) {
                const vm::data::KeyPos at = kf.entry_at(p, v.data());
                if (uint16_t e = sorter_->add(at.rec, v.data())) key_failed(e);
            }
        }
    }
    if (uint16_t e = files().open(key_path_, false, k01_)) key_failed(e);
    // New loans into empty files, in key order: straight to the builder.
    if (!sorter_) builder_ = std::make_unique<vm::data::KeyBuilder>(k01_, key_, plan_.keyed);
}

void BulkAdd::flush_appended() {
    if (appended_.empty()) return;
    size_t put = 0;
    const uint16_t e =
        files().write_at(dat_, vm::data::slot_offset(hdr_, appended_first_), appended_.data(), appended_.size(), put);
    if (e != kDosOk) data_failed(e);
    if (put != appended_.size()) data_failed(vm::platform::kDosWriteFault);
    appended_.clear();
}

void BulkAdd::add_entry(uint32_t rec, const uint8_t* value) {
    const uint16_t e = builder_ ? builder_->add(rec, value) : sorter_->add(rec, value);
    if (e != kDosOk) key_failed(e);
}

bool BulkAdd::add(const vm::data::LoanRecord& loan) {
    if (added_ == plan_.loans) return false;
    vm::data::build_key_value(key_, reinterpret_cast<const uint8_t*>(&loan), value_.data());
    const bool keyed = (key_.flags & vm::data::kKeyBlanks) || !vm::data::key_value_blank(value_.data(), value_.size());
    if (keyed && builder_ && !last_.empty() && value_ < last_) return false;
    ++added_;
    uint8_t slot[vm::data::kSlotHeaderSize + sizeof(vm::data::LoanRecord)];  // the declared length, as open found
    slot[0] = vm::data::kSlotAdded;
    vm::platform::put32(slot + 1, 0);  // every add writes 0 in the link
    std::memcpy(slot + vm::data::kSlotHeaderSize, &loan, sizeof loan);
    uint32_t n;
    if ((hdr_.attributes & vm::data::kAttrReuseSlots) && hdr_.free_head != 0) {
        // The head of the free chain, which must be a deleted slot of the
        // file: taking a live one would overwrite a loan.
        n = hdr_.free_head;
        if (n > hdr_.slot_count || hdr_.deleted_count == 0) data_failed(kDosOk);
        uint8_t head[vm::data::kSlotHeaderSize];
        size_t got = 0;
        const uint16_t e = files().read_at(dat_, vm::data::slot_offset(hdr_, n), head, sizeof head, got);
        if (e != kDosOk || got != sizeof head) data_failed(e);
        if (!(head[0] & vm::data::kSlotDeleted)) data_failed(kDosOk);
        hdr_.free_head = vm::platform::get32(head + 1);
        --hdr_.deleted_count;
        size_t put = 0;
        const uint16_t w = files().write_at(dat_, vm::data::slot_offset(hdr_, n), slot, slot_length_, put);
        if (w != kDosOk) data_failed(w);
        if (put != slot_length_) data_failed(vm::platform::kDosWriteFault);
    } else {
        if (hdr_.slot_count == UINT32_MAX) data_failed(kDosOk);
        n = ++hdr_.slot_count;
        if (appended_.empty()) appended_first_ = n;
        appended_.insert(appended_.end(), slot, slot + slot_length_);
        if (appended_.size() >= kAppendBytes) flush_appended();
    }
    if (n > hdr_.last_live) hdr_.last_live = n;
    if (hdr_.first_live == 0 || n < hdr_.first_live) hdr_.first_live = n;
    if (!keyed) return true;
    add_entry(n, value_.data());
    if (builder_) last_ = value_;
    return true;
}

void BulkAdd::finish() {
    flush_appended();
    const vm::platform::DateTime t = vm::data::now();
    hdr_.update_time = vm::data::stamp_time(t);
    hdr_.update_date = vm::data::stamp_date(t);
    uint8_t image[vm::data::kDataHeaderSize];
    vm::data::encode_data_header(hdr_, image);
    size_t put = 0;
    if (uint16_t e = files().write_at(dat_, 0, image, sizeof image, put)) data_failed(e);
    if (put != sizeof image) data_failed(vm::platform::kDosWriteFault);

    if (!builder_) {
        // The key made anew from every entry, in key order.
        if (::ftruncate(k01_, 0) != 0) key_failed(vm::platform::kDosWriteFault);
        builder_ = std::make_unique<vm::data::KeyBuilder>(k01_, key_, sorter_->count());
        if (uint16_t e = sorter_->each([this](uint32_t rec, const uint8_t* v) { return builder_->add(rec, v); }))
            key_failed(e);
        sorter_.reset();
    }
    if (uint16_t e = builder_->finish()) key_failed(e);
}

}  // namespace lendo
