// A plan: every node an insert or a remove changes, in memory first, handed
// on whole to be staged or written.
#include "data/key_file.h"

#include <algorithm>
#include <cstring>

#include "data/commit.h"
#include "data/error_codes.h"
#include "platform/le.h"
#include "platform/check.h"
#include "platform/failure.h"

namespace vm::data {

using platform::files;
using platform::kDosOk;
using platform::get32, platform::put32;

// ------------------------------------------------------------------ planning

void KeyFile::begin_plan(KeyOrderState* watch) {
    plan_base_ = hdr_;
    plan_end_ = blocks_;
    in_early_ = false;
    early_with_first_step_ = false;
    entry_gone_step_ = 0;
    watch_ = watch;
    view_used_ = 0;
    early_.clear();
    fresh_.clear();
    count_.clear();
    steps_.assign(1, {});
}

void KeyFile::next_step() {
    if (!steps_.back().empty()) steps_.emplace_back();
}

void KeyFile::emit_header() {
    Block block;
    block.n = 0;
    encode_key_header(hdr_, block.b);
    steps_.back().push_back(block);
}

void KeyFile::raise_upward(const Node& node) {
    in_early_ = true;
    fix_upward(node);
    in_early_ = false;
}

void KeyFile::end_plan() {
    watch_ = nullptr;
    // Fresh nodes go out first, each once, in its final form; the images of
    // them stored along the way are dropped.
    for (size_t i = 0; i < view_used_; ++i) {
        const Node& viewed = view_[i];
        if (!fresh(viewed.n)) continue;
        Block block;
        block.n = viewed.n;
        std::memcpy(block.b, viewed.b, kBlockSize);
        fresh_.push_back(block);
    }
    auto drop_fresh = [this](std::vector<Block>& part) {
        part.erase(std::remove_if(part.begin(), part.end(),
                                  [this](const Block& block) { return block.n != 0 && fresh(block.n); }),
                   part.end());
    };
    if (!fresh_.empty()) {
        drop_fresh(early_);
        for (auto& step : steps_) drop_fresh(step);
    }
    steps_.erase(
        std::remove_if(steps_.begin(), steps_.end(), [](const std::vector<Block>& step) { return step.empty(); }),
        steps_.end());
    if (!fresh_.empty()) {
        // The header that counts them, and nothing else yet.
        KeyHeader counting = plan_base_;
        counting.node_count = hdr_.node_count;
        Block block;
        block.n = 0;
        encode_key_header(counting, block.b);
        count_.push_back(block);
    }
    // The header as the change leaves it, with the last step unless a step
    // already wrote it so.
    Block final_header;
    final_header.n = 0;
    encode_key_header(hdr_, final_header.b);
    const Block* last = nullptr;
    for (const auto& step : steps_)
        for (const Block& block : step)
            if (block.n == 0) last = &block;
    if (last == nullptr && !count_.empty()) last = &count_.back();
    uint8_t base[kBlockSize];
    encode_key_header(plan_base_, base);
    const uint8_t* on_disk = last != nullptr ? last->b : base;
    if (std::memcmp(on_disk, final_header.b, kBlockSize) != 0) {
        if (steps_.empty()) steps_.emplace_back();
        std::vector<Block>& step = steps_.back();
        bool replaced = false;
        for (Block& block : step) {
            if (block.n == 0) {
                block = final_header;
                replaced = true;
            }
        }
        if (!replaced) step.push_back(final_header);
    }
}

void KeyFile::insert(uint32_t rec, const uint8_t* val, KeyOrderState* watch) {
    plan_insert(rec, val, watch);
    write_plan();
}

void KeyFile::remove(uint32_t rec, const uint8_t* val, KeyOrderState* watch) {
    plan_remove(rec, val, watch);
    write_plan();
}

}  // namespace vm::data
