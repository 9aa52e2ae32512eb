// The checker's reading of the data file: whether it is a loan file at all,
// its header against the declaration, each slot's status byte, and the
// header's counts and free chain against the slots.
#include <cstdio>
#include <cstring>

#include "data/integrity_checker.h"

namespace vm::data::checking {

namespace {

std::string hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

std::string slots_text(uint32_t first, uint32_t last) {
    return first == last ? "slot " + num(first) : "slots " + num(first) + " to " + num(last);
}

}  // namespace

void Checker::check_data(const std::string& path, DataScan& s) {
    std::vector<uint64_t> hashes = scan_hashing(path, s);
    if (!check_readable(s)) return;
    check_header(s);
    if (!s.layout_declared)
        data_problem("header", "unreadable; " + num(s.agreeing) + " of " + num(s.agreeing + s.disagreeing) +
                                   " slots with data read as the declaration lays them out");
    r.data_readable = true;
    r.slot_count = s.slots;
    if (s.tail != 0)
        data_problem("file", "last slot cut short: " + num(s.tail) + " of " + num(declared_slot_length()) + " bytes");
    note_values(s, hashes);
    hashes = std::vector<uint64_t>();
    r.zero_slots = s.zero_slots;
    check_slots(s);
    have_data = true;
    if (s.header_bytes == kDataHeaderSize) check_counts(s);
}

// Reads the data file into s; the key value's hash of every live record
// (0: blank), noted as the scan passes it, in the order of the live slots.
std::vector<uint64_t> Checker::scan_hashing(const std::string& path, DataScan& s) {
    std::vector<uint8_t> value(k);
    std::vector<uint64_t> hashes;
    s = scan_data_file(
        path,
        [&](uint32_t, const uint8_t* record) {
            build_key_value(key, record, value.data());
            hashes.push_back(key_value_blank(value.data(), k) ? 0 : hash_value(value.data(), k) | 1);
        },
        through, progress);
    data_bytes = s.size;
    scan = &s;
    return hashes;
}

// Whether the slots were read as a loan file's; if not, the problems that
// say why, and nothing more is checked.
bool Checker::check_readable(const DataScan& s) {
    if (!s.opened) {
        data_problem("file", "cannot be opened");
        return false;
    }
    if (s.read_failed != 0) {
        check_header(s);
        data_problem("slot " + num(s.read_failed), "cannot be read");
        return false;
    }
    if (!s.usable()) {
        check_not_loan_file(s);
        return false;
    }
    return true;
}

// Not a loan file: only the fields that give the layout are worth naming.
void Checker::check_not_loan_file(const DataScan& s) {
    const DataHeader& h = s.header;
    if (h.signature != kDataSignature) data_problem("header", "signature is not C3");
    if (h.slot_length != declared_slot_length())
        data_problem("header", "record length " + num(h.slot_length) + " is not " + num(declared_slot_length()));
    if (h.first_slot_offset != declared_first_slot())
        data_problem("header",
                     "first slot offset " + num(h.first_slot_offset) + " is not " + num(declared_first_slot()));
    const UsedSlot* odd = s.find(s.unsound_slot);
    data_problem("slot " + num(s.unsound_slot),
                 "status byte " + num(odd != nullptr ? odd->status : 0) + ", and " + num(s.disagreeing) + " of " +
                     num(s.agreeing + s.disagreeing) +
                     " slots with data like it: the slots are not those of a loan file laid out as declared");
}

// The constant fields of the header against the declaration.
void Checker::check_header(const DataScan& s) {
    const DataHeader& h = s.header;
    const DataHeader fresh = new_data_header(decl);
    if (s.header_bytes < kDataHeaderSize) {
        data_problem("header", "cut short: " + num(s.header_bytes) + " of " + num(kDataHeaderSize) + " bytes");
        return;
    }
    if (h.signature != kDataSignature) data_problem("header", "signature is not C3");
    if (h.attributes & kAttrLocked) {
        r.station_lock = true;
        data_problem("header",
                     "locked by a station (attribute bit 0x0001): VOLMARIS waits for as long as it is set; when no "
                     "other station uses the files, 'lendo rebuild --clear-lock' clears it");
    }
    if (h.attributes & kAttrForbidden) data_problem("header", "attribute bit 0x0010 set");
    const uint16_t attrs = static_cast<uint16_t>(h.attributes & ~(kAttrLocked | kAttrForbidden));
    if (attrs != fresh.attributes)
        data_problem("header", "attribute word " + hex4(h.attributes) + ", declared " + hex4(fresh.attributes));
    if (h.key_count != fresh.key_count)
        data_problem("header", "key count " + num(h.key_count) + ", declared " + num(fresh.key_count));
    if (h.field_count != fresh.field_count)
        data_problem("header", "field count " + num(h.field_count) + ", declared " + num(fresh.field_count));
    if (h.picture_count != 0) data_problem("header", "picture count " + num(h.picture_count) + ", declared 0");
    if (h.array_count != 0) data_problem("header", "array count " + num(h.array_count) + ", declared 0");
    if (h.slot_length != fresh.slot_length)
        data_problem("header", "record length " + num(h.slot_length) + " is not " + num(fresh.slot_length));
    if (h.first_slot_offset != fresh.first_slot_offset)
        data_problem("header",
                     "first slot offset " + num(h.first_slot_offset) + " is not " + num(fresh.first_slot_offset));
    if (std::memcmp(h.record_label, fresh.record_label, kLabelWidth) != 0)
        data_problem("header", "record label is not " + std::string(decl.record_label));
    if (std::memcmp(h.memo_label, fresh.memo_label, kLabelWidth) != 0)
        data_problem("header", "memo label is not blank");
    if (std::memcmp(h.prefix, fresh.prefix, kPrefixWidth) != 0)
        data_problem("header", "prefix is not " + std::string(decl.prefix));
    if (std::memcmp(h.second_prefix, fresh.second_prefix, kPrefixWidth) != 0)
        data_problem("header", "second prefix is not blank");
    if (h.memo_size != 0 || h.memo_word != 0) data_problem("header", "memo size or memo word is not 0");
    if (!all_zero(s.raw_header + data_header_field::kReserved,
                  data_header_field::kUpdateTime - data_header_field::kReserved))
        data_problem("header", "reserved bytes are not zero");
    if (h.header_check != 0) data_problem("header", "header check " + num(h.header_check) + ", declared 0");
    const size_t desc_size = declared_first_slot() - kDataHeaderSize;
    if (s.descriptor_bytes < desc_size)
        data_problem("descriptor area", "cut short: " + num(s.descriptor_bytes) + " of " + num(desc_size) + " bytes");
    else if (!s.descriptors_declared) data_problem("descriptor area", "differs from the declaration");
}

// Each live slot's key value hash, by its place among the slots not all
// zero, for the leaves' entries to be matched with.
void Checker::note_values(const DataScan& s, const std::vector<uint64_t>& hashes) {
    key_hash.assign(s.used.size(), 0);
    blank.assign(s.used.size(), 0);
    entries_for.assign(s.used.size(), 0);
    size_t j = 0;
    for (size_t i = 0; i < s.used.size() && j < hashes.size(); ++i) {
        if (s.used[i].kind != SlotKind::kLive) continue;
        key_hash[i] = hashes[j];
        blank[i] = hashes[j] == 0;
        ++j;
    }
}

// Every slot: runs of zero slots named, each status byte against those the
// record operations write, the live and deleted ones counted.
void Checker::check_slots(const DataScan& s) {
    const uint32_t slots = s.slots;
    uint32_t next = 1;  // the slot after the last one not all zero
    auto zero_run = [&](uint32_t upto) {
        if (upto > next) data_problem(slots_text(next, upto - 1), "all zero: free space, not a loan");
    };
    for (size_t i = 0; i < s.used.size(); ++i) {
        const UsedSlot& u = s.used[i];
        zero_run(u.n);
        next = u.n + 1;
        const uint8_t st = u.status;
        const std::string where = "slot " + num(u.n);
        const bool undefined = (st & ~kStatusBits) != 0;
        if (u.kind == SlotKind::kDeleted) {
            ++r.deleted_count;
            if (undefined)
                data_problem(where,
                             "deleted with status byte " + num(st) + ", which has bits the format does not define");
            else if (st != normal_status(st)) data_problem(where, "deleted with status byte " + num(st));
            continue;
        }
        ++r.live_count;
        if (undefined)
            data_problem(where, "live with status byte " + num(st) + ", which has bits the format does not define");
        else if (st != normal_status(st)) data_problem(where, "live with status byte " + num(st));
        if (blank[i]) ++r.blank_records;
    }
    if (slots >= next) zero_run(slots + 1);
}

// The header's counts and live range against the slots.
void Checker::check_counts(const DataScan& s) {
    const DataHeader& h = s.header;
    const uint32_t slots = s.slots;
    if (h.slot_count > slots) {
        data_problem("file", "ends before slot " + num(static_cast<uint64_t>(slots) + 1) + " of " + num(h.slot_count));
    } else if (h.slot_count < slots) {
        data_problem("file", "holds " + num(slots) + " whole slots, the header counts " + num(h.slot_count));
    }
    if (h.deleted_count != r.deleted_count)
        data_problem("header", "deleted count " + num(h.deleted_count) + ", slots deleted " + num(r.deleted_count));
    uint32_t first_live = 0, last_live = 0;
    for (const UsedSlot& u : s.used) {
        if (u.kind != SlotKind::kLive) continue;
        if (first_live == 0) first_live = u.n;
        last_live = u.n;
    }
    if (h.first_live != first_live)
        data_problem("header", "first live record " + num(h.first_live) + ", found " + num(first_live));
    if (h.last_live != last_live)
        data_problem("header", "last live record " + num(h.last_live) + ", found " + num(last_live));
    check_free_chain(s);
}

// The free chain: only deleted slots, each once, as many as are deleted.
// A zero slot's link is 0, so the chain ends there; a circle runs through
// slots that are not all zero.
void Checker::check_free_chain(const DataScan& s) {
    std::vector<uint8_t> on_chain(s.used.size(), 0);
    uint32_t n = s.header.free_head;
    while (n != 0) {
        if (n > s.slots) {
            data_problem("free chain", "names slot " + num(n) + " beyond the file");
            break;
        }
        const long i = used_index(n);
        if (i >= 0 && on_chain[static_cast<size_t>(i)]) {
            data_problem("free chain", "runs in a circle at slot " + num(n));
            break;
        }
        ++r.free_chain_length;
        if (i < 0) {
            data_problem("free chain", "holds slot " + num(n) + ", which is all zero");
            break;
        }
        on_chain[static_cast<size_t>(i)] = 1;
        if (s.used[static_cast<size_t>(i)].kind == SlotKind::kLive)
            data_problem("free chain", "holds live slot " + num(n));
        n = s.used[static_cast<size_t>(i)].link;
    }
    if (r.free_chain_length != r.deleted_count)
        data_problem("free chain", "length " + num(r.free_chain_length) + ", slots deleted " + num(r.deleted_count));
}

}  // namespace vm::data::checking
