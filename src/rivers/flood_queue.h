// The priority flood's queue: a binary min-heap of cells on their queued height, root at
// index 0, children of i at 2i + 1 and 2i + 2. The tie rules are part of the drainage result.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rivers {

// 8 bytes, so that a heap level's pair of children shares a cache line: coordinates are held
// in 16 bits, which covers every side a level can have (side * side < 2^31, so side < 46341).
struct FloodCell {
    FloodCell() = default;
    FloodCell(float h, int cx, int cy) : height(h), x(static_cast<uint16_t>(cx)), y(static_cast<uint16_t>(cy)) {}
    float height;  // the cell's height when it was queued
    uint16_t x;
    uint16_t y;
};
static_assert(sizeof(FloodCell) == 8);

using FloodQueue = std::vector<FloodCell>;

// Appends the cell and moves it up while its height is strictly less than its parent's.
inline void push_cell(FloodQueue& queue, FloodCell cell) {
    queue.emplace_back();
    FloodCell* q = queue.data();
    size_t hole = queue.size() - 1;
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!(cell.height < q[parent].height)) break;
        q[hole] = q[parent];
        hole = parent;
    }
    // One 8-byte store: the entry is soon read back whole, and a load that spans two
    // narrower stores still in flight waits for them to retire.
    const uint64_t bits = uint64_t{std::bit_cast<uint32_t>(cell.height)} | uint64_t{cell.x} << 32 | uint64_t{cell.y} << 48;
    std::memcpy(&q[hole], &bits, sizeof bits);
}

// Removes and returns the root (the queue must not be empty). The hole left by the root moves
// down to a leaf, each step taking the smaller child (the second when it is not greater than
// the first); the former last entry then fills the hole and moves up while strictly less
// than its parent.
inline FloodCell pop_cell(FloodQueue& queue) {
    const FloodCell top = queue.front();
    const FloodCell last = queue.back();
    queue.pop_back();
    const size_t n = queue.size();
    if (n == 0) return top;
    FloodCell* q = queue.data();
    size_t hole = 0;
    size_t child = 1;
    // While both children exist the choice is arithmetic rather than a branch: which child is
    // smaller is close to a coin toss, and a mispredicted branch per level costs more than
    // the comparison.
    while (child + 1 < n) {
        // Both children's children, one pair of which is read next (addresses kept inside
        // the heap).
        __builtin_prefetch(q + std::min(2 * child + 1, n - 1));
        __builtin_prefetch(q + std::min(2 * child + 4, n - 1));
        child += static_cast<size_t>(!(q[child + 1].height > q[child].height));
        q[hole] = q[child];
        hole = child;
        child = 2 * hole + 1;
    }
    if (child < n) {  // a lone first child
        q[hole] = q[child];
        hole = child;
    }
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!(last.height < q[parent].height)) break;
        q[hole] = q[parent];
        hole = parent;
    }
    q[hole] = last;
    return top;
}

}  // namespace rivers
