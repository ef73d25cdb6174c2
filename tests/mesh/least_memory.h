// The least memory a mesher call accepts, found by bisection over the limit it is given.
#pragma once

#include <cstdint>

// make(available) returns the call's result (true when it made a mesh); a larger limit must
// never turn a mesh into a refusal. Returns the least limit in [1, 2^40] that gives a mesh.
template <class Make>
uint64_t least_accepted_memory(const Make& make) {
    uint64_t refused = 0, accepted = uint64_t{1} << 40;
    while (accepted - refused > 1) {
        const uint64_t middle = refused + (accepted - refused) / 2;
        (make(middle) ? accepted : refused) = middle;
    }
    return accepted;
}
