// The priority flood's queue: a binary min-heap of cells on their queued height, root at
// index 0, children of i at 2i + 1 and 2i + 2. The tie rules are part of the drainage result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rivers {

struct FloodCell {
    float height;  // the cell's height when it was queued
    int32_t x;
    int32_t y;
};
static_assert(sizeof(FloodCell) == 12);

using FloodQueue = std::vector<FloodCell>;

// Appends the cell and moves it up while its height is strictly less than its parent's.
inline void push_cell(FloodQueue& queue, FloodCell cell) {
    queue.push_back(cell);
    FloodCell* q = queue.data();
    size_t hole = queue.size() - 1;
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!(cell.height < q[parent].height)) break;
        q[hole] = q[parent];
        hole = parent;
    }
    q[hole] = cell;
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
    for (;;) {
        size_t child = 2 * hole + 1;
        if (child >= n) break;
        if (child + 1 < n && !(q[child + 1].height > q[child].height)) ++child;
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
