// The normal terms of many triangles at once: the same arithmetic as triangle_terms, with the
// square roots, divisions and products done four triangles at a time (each lane rounds
// exactly as the one-at-a-time code does) and the arccosines one by one, through the same
// function. Fill it with up to `capacity` triangles, then compute.
#pragma once

#include "mesh/normal_terms.h"

#include <cstddef>

class TriangleTermsBatch {
public:
    static constexpr size_t capacity = 64;

    size_t size() const { return size_; }
    bool full() const { return size_ == capacity; }

    void add(float3 p0, float3 p1, float3 p2) {
        const float3 p[3] = {p0, p1, p2};
        for (int k = 0; k < 3; ++k) {
            x_[k][size_] = p[k].x;
            y_[k][size_] = p[k].y;
            z_[k][size_] = p[k].z;
        }
        ++size_;
    }

    // Writes the terms of the triangles added, in order, to out[0 .. size()) and empties the
    // batch. Each entry equals triangle_terms of its corners, bit for bit.
    void compute(TriangleTerms* out);

private:
    size_t size_ = 0;
    alignas(16) float x_[3][capacity];
    alignas(16) float y_[3][capacity];
    alignas(16) float z_[3][capacity];
    alignas(16) float normal_[3][capacity];
    alignas(16) float argument_[3][capacity];
    alignas(16) float area_[capacity];
};
