// The two tables the manifest rules check a file list of up to 200,000 entries with, in
// time proportional to its size: an arena that holds the lower-cased paths, and an
// open-addressing set of views into such texts. They stay private to the manifest library,
// beside its sources, rather than in base: no other library checks lists that long or keeps
// views into an arena (the install code's file sets are small std::sets), so there is no
// second user to shape them for. docs/manifest.md ("Cost of a large manifest") says how the
// rules use them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace vestrilo::manifest::detail {

// Backing store for texts that views elsewhere point into: it never moves what it has handed
// out, and it makes one allocation per block instead of one per text. Texts live as long as
// the arena.
class TextArena {
  public:
    // Room for `bytes` bytes, to be filled by the caller.
    char* allocate(std::size_t bytes) {
        if (bytes > left_) {
            const std::size_t size = std::max(bytes, kBlockBytes);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            next_ = blocks_.back().get();
            left_ = size;
        }
        char* out = next_;
        next_ += bytes;
        left_ -= bytes;
        return out;
    }

    std::string_view copy(std::string_view text) {
        char* out = allocate(text.size());
        std::copy(text.begin(), text.end(), out);
        return {out, text.size()};
    }

  private:
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

// A set of views with open addressing. Each slot is eight bytes (upper bits of the hash and
// the index of the key): the table for 200,000 paths is 4 MiB of slots with no node to follow,
// where a node-based set costs an allocation per entry and a pointer chase per lookup. A key
// is compared only when those hash bits agree. The views point into texts that outlive the
// set; keys() keeps them in insertion order.
class ViewSet {
  public:
    explicit ViewSet(std::size_t expected) {
        keys_.reserve(expected);
        slots_.resize(std::bit_ceil(std::max<std::size_t>(16, expected * 2)));
    }

    struct Insertion {
        std::size_t index;  // of the key in keys()
        bool added;
    };

    Insertion insert(std::string_view key) {
        if ((keys_.size() + 1) * 2 > slots_.size()) grow();
        const std::uint64_t hash = hash_of(key);
        const std::size_t at = find(key, hash);
        if (slots_[at].tag != 0) return {slots_[at].index, false};
        slots_[at] = Slot{tag_of(hash), static_cast<std::uint32_t>(keys_.size())};
        keys_.push_back(key);
        return {keys_.size() - 1, true};
    }

    [[nodiscard]] bool contains(std::string_view key) const {
        return slots_[find(key, hash_of(key))].tag != 0;
    }

    [[nodiscard]] const std::vector<std::string_view>& keys() const noexcept { return keys_; }

  private:
    struct Slot {
        std::uint32_t tag = 0;  // upper hash bits with the lowest bit set; 0 marks a free slot
        std::uint32_t index = 0;
    };

    static std::uint64_t hash_of(std::string_view key) noexcept {
        return static_cast<std::uint64_t>(std::hash<std::string_view>{}(key));
    }
    static std::uint32_t tag_of(std::uint64_t hash) noexcept {
        return static_cast<std::uint32_t>(hash >> 32U) | 1U;
    }

    // The slot of `key`, or the free slot where it belongs. The table is never more than half
    // full, so the probe always ends.
    [[nodiscard]] std::size_t find(std::string_view key, std::uint64_t hash) const noexcept {
        const std::size_t mask = slots_.size() - 1;
        const std::uint32_t tag = tag_of(hash);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.tag == 0 || (slot.tag == tag && keys_[slot.index] == key)) return i;
        }
    }

    void grow() {
        std::vector<Slot> larger(slots_.size() * 2);
        larger.swap(slots_);
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            const std::uint64_t hash = hash_of(keys_[i]);
            const std::size_t mask = slots_.size() - 1;
            std::size_t at = static_cast<std::size_t>(hash) & mask;
            while (slots_[at].tag != 0)
                at = (at + 1) & mask;
            slots_[at] = Slot{tag_of(hash), static_cast<std::uint32_t>(i)};
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::string_view> keys_;
};

}  // namespace vestrilo::manifest::detail
