// The help file reader: an open help file, its header and whole index, and
// its topic records read and expanded one at a time.
//
// The reader trusts nothing in the file. Every length and count is checked
// against the format's limits before anything is read or expanded, and a
// topic that breaks a limit, or whose blocks do not expand to exactly what
// its window needs, is refused as a whole (TopicResult::kBroken): the viewer
// then says "No help for this topic can be found". Nothing is ever read or
// written outside the reader's own buffers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "help/help_format.h"
#include "platform/file_service.h"

namespace vm::help {

// An open help file; closed when it goes out of scope.
class HelpFile {
public:
    HelpFile() = default;
    ~HelpFile();
    HelpFile(const HelpFile&) = delete;
    HelpFile& operator=(const HelpFile&) = delete;

    // Opens the file read-only; returns the DOS error.
    uint16_t open(const std::string& path);
    void close();
    bool is_open() const { return handle_ != platform::kNoHandle; }

    // Reads the header and the whole index.
    LoadResult load(FileHeader& header, std::vector<IndexEntry>& index);
    // Reads the topic record at offset: one read for the header, one for its
    // link or page records, one for each block.
    TopicResult read_topic(Layout layout, uint32_t offset, Topic& out);

private:
    bool read_exact(void* buf, size_t n);

    platform::Handle handle_ = platform::kNoHandle;
};

}  // namespace vm::help
