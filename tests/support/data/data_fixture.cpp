/*
 * Builds loan files through the record operations and then looks at them as raw bytes on disk.
 * Loans pass through the one global record area and loan file, so create or an OPEN has to come
 * before add. The byte readers load the whole file anew on each call, so they see what has reached
 * the file and not what the data layer holds in memory. On a file that is too short they fail the
 * test and return zeros or an empty image instead of reading past the end.
 */
#include "support/data/data_fixture.h"

#include "platform/le.h"
#include "data/record_ops.h"
#include "platform/failure.h"
#include "platform/file_service.h"

namespace vm::test {

// The subject is copied into the exception because a view might not outlive the unwinding.
void throwing_halt(uint16_t code, std::string_view subject) { throw Halted{code, std::string(subject)}; }

void DataTest::SetUp() {
    platform::set_console(&con);
    con.set_directory(dir.path());
    con.set_now(platform::DateTime{2024, 5, 17, 9, 41, 7, 30});
    data::reset_data_layer();
    quick.set_commits(false);
    platform::set_files(&quick);
    platform::set_halt_handler(throwing_halt);
    // Both codes are cleared last, so that a test starts from 0 whatever the steps above left in
    // them.
    platform::set_error_code(0);
    platform::set_dos_error(0);
}

void DataTest::TearDown() {
    // Comes before the file service is taken away, so that the layer gives up its state with a
    // service still in place.
    data::reset_data_layer();
    platform::set_files(nullptr);
    platform::set_critical_handler(nullptr);
    platform::set_halt_handler(nullptr);
    platform::set_console(nullptr);
}

void DataTest::create() {
    data::OPEN(data::TAP());
    // The failed OPEN is part of the check: it shows that the folder held no loan file before
    // CREATE.
    ASSERT_EQ(platform::error_code(), platform::kDosFileNotFound);
    ASSERT_EQ(data::CREATE(data::TAP()), 0);
}

uint32_t DataTest::add(const std::string& borrower, const std::string& tape, const std::string& comment) {
    data::LoanRecord& r = data::RECORD();
    data::set_field(r.borrow, sizeof r.borrow, borrower);
    data::set_field(r.tape, sizeof r.tape, tape);
    data::set_field(r.comment, sizeof r.comment, comment);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // failed ADD is reported and the test goes on.
    EXPECT_EQ(data::ADD(data::TAP()), 0);
    return data::POINTER(data::TAP());
}

std::vector<uint32_t> DataTest::add_all(const std::vector<std::string>& borrowers) {
    std::vector<uint32_t> recs;
    for (size_t i = 0; i < borrowers.size(); ++i) {
        std::string tape = "T";  // built in place: "T" + std::to_string upsets GCC's overlap warning at -O2
        tape += std::to_string(i + 1);
        recs.push_back(add(borrowers[i], tape));
    }
    return recs;
}

void DataTest::close_and_open() {
    ASSERT_EQ(data::CLOSE(data::TAP()), 0);
    ASSERT_EQ(data::OPEN(data::TAP()), 0);
}

// The key header decoded here from the offsets of the format, not by the
// program's own decoder, so that a wrong offset there shows.
data::KeyHeader DataTest::key_header() const {
    const std::vector<unsigned char> b = read_file(k01());
    EXPECT_GE(b.size(), 512u);
    if (b.size() < 512) return {};
    const uint8_t* p = b.data();
    // Low byte first: the bytes 2C 01 give 0x012C, which is 300.
    auto word = [p](size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); };
    // Each byte is widened to 32 bits unsigned before the shift, so a top byte of 0x80 or more
    // does not land in the sign bit of an int.
    auto lng = [p](size_t at) {
        return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
               static_cast<uint32_t>(p[at + 2]) << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
    };
    data::KeyHeader h;
    h.root = lng(0);
    h.entry_count = lng(4);
    h.node_count = lng(8);
    h.last_leaf = lng(12);
    h.last_record = lng(16);
    h.first_record = lng(20);
    // Bytes 24 to 27, between first_record and the flags, are not decoded.
    h.flags = p[28];
    h.capacity = p[29];
    h.components = p[30];
    h.entry_size = word(31);
    h.depth = word(33);
    return h;
}

NodeImage DataTest::node(uint32_t n) const {
    const std::vector<unsigned char> b = read_file(k01());
    NodeImage img;
    // Block 0 is the header, so node 1 starts at byte 512.
    const size_t at = static_cast<size_t>(n) * data::kBlockSize;
    EXPECT_GE(b.size(), at + data::kBlockSize) << "node " << n;
    if (b.size() < at + data::kBlockSize) return img;
    const uint8_t* p = b.data() + at;
    img.zero = true;
    for (size_t i = 0; i < data::kBlockSize; ++i) img.zero = img.zero && p[i] == 0;
    img.count = p[0];
    img.next = platform::get32(p + 1);
    img.prev = platform::get32(p + 5);
    img.parent = platform::get32(p + 9);
    // An entry is a 4-byte link and 30 bytes of value. Fourteen of them end at 13 + 14 * 34 = 489,
    // inside the block. The count byte can say up to 255 on a damaged node, so the loop stops at
    // 14 while img.count keeps the number as stored.
    for (int i = 0; i < img.count && i < 14; ++i) {
        const uint8_t* e = p + 13 + i * 34;
        img.links.push_back(platform::get32(e));
        std::string v(reinterpret_cast<const char*>(e + 4), 30);
        while (!v.empty() && v.back() == ' ') v.pop_back();
        img.values.push_back(v);
    }
    return img;
}

uint32_t DataTest::dat_long(size_t offset) const {
    const std::vector<unsigned char> b = read_file(dat());
    EXPECT_GE(b.size(), offset + 4);
    return b.size() >= offset + 4 ? platform::get32(b.data() + offset) : 0;
}

uint8_t DataTest::slot_status(uint32_t n) const {
    const std::vector<unsigned char> b = read_file(dat());
    // Slots count from 1 and take 75 bytes each after the first 191 bytes of the file: slot 3
    // starts at 191 + 2 * 75 = 341.
    const size_t at = 191 + static_cast<size_t>(n - 1) * 75;
    EXPECT_GT(b.size(), at);
    return b.size() > at ? b[at] : 0;
}

uint32_t DataTest::slot_link(uint32_t n) const {
    const std::vector<unsigned char> b = read_file(dat());
    // The link follows the status byte, so that of slot 2 is at 191 + 75 + 1 = 267.
    const size_t at = 191 + static_cast<size_t>(n - 1) * 75 + 1;
    EXPECT_GE(b.size(), at + 4);
    return b.size() >= at + 4 ? platform::get32(b.data() + at) : 0;
}

void DataTest::expect_intact() const {
    const data::IntegrityReport r = check();
    EXPECT_TRUE(r.ok()) << r.summary();
}

std::string without_numbers(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            // A '#' goes in only when the text does not already end in one: "node 12 entry 3"
            // becomes "node # entry #", and "#5" becomes "#".
            if (r.empty() || r.back() != '#') r += '#';
        } else {
            r += c;
        }
    }
    return r;
}

// Reads whatever the last operation or set_field left in the shared record area, not the file.
std::string record_borrower() {
    const data::LoanRecord& r = data::RECORD();
    return data::field_text(r.borrow, sizeof r.borrow);
}

std::string record_tape() {
    const data::LoanRecord& r = data::RECORD();
    return data::field_text(r.tape, sizeof r.tape);
}

}  // namespace vm::test
