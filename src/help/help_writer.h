// The help file writer: builds a help file's bytes topic by topic, for the
// help compiler. Every file it builds reads back through HelpFile topic for
// topic: a topic the reader would refuse is refused here.
#pragma once

#include <cstdint>
#include <vector>

#include "help/help_format.h"

namespace vm::help {

enum class WriteResult {
    kOk,
    kBlockTooLarge,  // a block compresses to more than kMaxStoredBlock bytes
    kBrokenTopic,    // the topic breaks a limit of the format
};

class HelpFileWriter {
public:
    // Starts the file with its header.
    explicit HelpFileWriter(Layout layout);

    // Appends the topic's record: its header, its page record (has_next_page)
    // or link records, its text and flag blocks compressed. The topic is in
    // the writer's layout, with text_bytes(cells()) bytes of text and one flag
    // byte per cell; its link code is worked out here. Nothing is appended
    // unless the result is kOk.
    WriteResult add_topic(const Topic& t);

    // The file: the records in the order they were added, then the index in
    // ascending order of names, which the reader's binary search needs.
    std::vector<uint8_t> finish();

private:
    Layout layout_;
    std::vector<uint8_t> image_;
    std::vector<IndexEntry> index_;
};

}  // namespace vm::help
