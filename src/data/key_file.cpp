// Opening, creating and closing a key file, and OPEN's check of the header's
// depth against the levels of the tree.
#include "data/key_file.h"

#include <algorithm>
#include <cstring>

#include "data/commit.h"
#include "data/error_codes.h"
#include "platform/le.h"
#include "platform/check.h"
#include "platform/failure.h"
#include "platform/owned_handle.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;
using platform::get32, platform::put32;

// ------------------------------------------------------------ open and create

std::vector<uint8_t> KeyFile::new_image(const KeyDecl& decl) {
    KeyHeader hdr;
    hdr.flags = decl.flags;
    hdr.entry_size = static_cast<uint16_t>(decl.length() + kEntryLinkSize);
    hdr.capacity = static_cast<uint8_t>(node_capacity(hdr.entry_size));
    hdr.components = static_cast<uint8_t>(decl.components.size());
    std::vector<uint8_t> image(2 * kBlockSize, 0);  // the header and the empty root leaf
    encode_key_header(hdr, image.data());
    return image;
}

uint16_t KeyFile::create(const std::string& path, const KeyDecl& decl) {
    platform::Handle file = platform::kNoHandle;
    if (uint16_t err = files().create(path, file)) return err;
    const std::vector<uint8_t> image = new_image(decl);
    auto write_all = [&]() -> uint16_t {
        size_t put = 0;
        const uint16_t err = files().write_at(file, 0, image.data(), image.size(), put);
        if (err == kDosOk && put != image.size()) return platform::kDosWriteFault;
        return err;
    };
    uint16_t err = write_all();
    if (err == kDosOk) err = commit_rewriting(file, write_all);
    files().close(file);
    return err;
}

uint16_t KeyFile::open(const std::string& path, const KeyDecl& decl, bool read_only) {
    close();
    platform::OwnedHandle file;
    if (uint16_t err = files().open(path, read_only, file.h)) {
        platform::set_dos_error(err);
        return err == platform::kDosFileNotFound ? kKeyMustBeRebuilt : err;
    }
    // Only a plain file can be a key file; anything else is refused before
    // anything is read from it.
    platform::FileInfo info;
    if (uint16_t se = files().stat(file.h, info); se != kDosOk || !info.regular) {
        if (se != kDosOk) platform::set_dos_error(se);
        return kInvalidKeyFile;
    }
    uint8_t block[kBlockSize];
    size_t got = 0;
    uint16_t err = pending_ != nullptr ? pending_->read(LoanFile::kKey, file.h, 0, block, kBlockSize, got)
                                       : files().read_at(file.h, 0, block, kBlockSize, got);
    const KeyHeader hdr = decode_key_header(block);
    const size_t k = decl.length();
    bool ok = err == kDosOk && got == kBlockSize && hdr.entry_size == k + kEntryLinkSize;
    // Beyond the entry size: the capacity must be the one that fits a block,
    // and the depth a real one, or every later step would read garbage.
    ok = ok && hdr.capacity == node_capacity(hdr.entry_size) && hdr.capacity >= 2;
    ok = ok && hdr.depth >= 1 && hdr.depth <= kMaxDepth;
    // No more entries than the nodes can hold: a count beyond that is not a
    // count at all (all ones makes the key look empty to some readers).
    ok = ok && static_cast<uint64_t>(hdr.entry_count) <= static_cast<uint64_t>(hdr.node_count) * hdr.capacity;
    uint64_t end = 0;
    if (ok && files().seek(file.h, 0, platform::Whence::kEnd, end) != kDosOk) ok = false;
    if (pending_ != nullptr) end = pending_->size(LoanFile::kKey, end);
    if (!ok) {
        if (err != kDosOk) platform::set_dos_error(err);
        return kInvalidKeyFile;
    }
    handle_ = file.release();
    path_ = path;
    hdr_ = hdr;
    k_ = k;
    esize_ = hdr.entry_size;
    cap_ = hdr.capacity;
    blocks_ = end / kBlockSize;
    read_only_ = read_only;
    watch_ = nullptr;
    clear_cache();
    mapped_.map(handle_);
    // The root is read now and held while the file is open.
    root_.n = 0;
    Node root;
    load(hdr_.root, root);
    root_ = root;
    check_levels();
    return kDosOk;
}

// What a node's entries say of its level: of the entries naming a node of
// the file (probed), how many name a node whose parent is of this node's
// level, that is as many parent links below the root as this node. An
// upper node's children name it (or, for a moment after a crash, another
// node of its level that holds them or is to hold them); a leaf's entries
// name records, and a node whose number a record has is held by a node
// nearer the root than any leaf.
struct KeyFile::ChildCount {
    int probed = 0, named = 0;
};

bool KeyFile::readable_node(uint32_t node_no) const {
    return node_no != 0 && node_no <= hdr_.node_count && node_no < blocks_;
}

int KeyFile::below_root(uint32_t node_no) {
    for (int hops = 0; hops <= static_cast<int>(hdr_.depth); ++hops) {
        if (node_no == hdr_.root) return hops;
        if (!readable_node(node_no)) return -1;
        node_no = parent(fetch(node_no));
    }
    return -1;
}

KeyFile::ChildCount KeyFile::count_children(uint32_t node_no, int hops, int most, bool until_named) {
    const Node node = fetch(node_no);
    ChildCount c;
    for (int i = 0; i < count(node) && c.probed < most && !(until_named && c.named > 0); ++i) {
        const uint32_t child = link(node, i);
        if (child == node_no || !readable_node(child)) continue;
        ++c.probed;
        const uint32_t named = parent(fetch(child));
        if (named != 0 && below_root(named) == hops) ++c.named;
    }
    return c;
}

// The header's depth against the tree: down the first entries from the
// root, every level above the leaves has a child that names it (the first,
// in a sound file), and the first entries of the last level are not all
// such children (a leaf is never a parent). A depth one off would read
// record numbers as nodes, or nodes as records. Children are probed only
// until one names its node, and two at the last level: OPEN reads a node a
// level and two more in a sound file, not the children of every node on
// the way.
void KeyFile::check_levels() {
    const StepBudget budget(*this);
    uint32_t node_no = hdr_.root;
    int hops = 0;
    for (int level = hdr_.depth; level > 1; --level, ++hops) {
        const Node& node = fetch(node_no, level);
        if (count(node) == 0 || count_children(node_no, hops, count(node), true).named == 0) damaged(kGetNodeFailed);
        hop();
        node_no = link(fetch(node_no, level), 0);
        if (node_no == 0 || node_no > hdr_.node_count) damaged(kGetNodeFailed);
    }
    const ChildCount below = count_children(node_no, hops, 2, false);
    if (below.probed > 0 && below.named == below.probed) damaged(kGetNodeFailed);
}

void KeyFile::close() {
    mapped_.unmap();
    steps_.clear();
    early_.clear();
    fresh_.clear();
    count_.clear();
    if (handle_ == platform::kNoHandle) return;
    files().close(handle_);
    handle_ = platform::kNoHandle;
    root_.n = 0;
    clear_cache();
}

}  // namespace vm::data
