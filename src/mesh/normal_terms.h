// The arithmetic of angle-weighted vertex normals and their smoothing, shared by every way of
// walking a mesh: what one triangle adds to each of its corners, and how a vertex's sums become
// its unit normal. The walks differ only in how they find a vertex's triangles; every one adds
// them in triangle order, so all give the same bits.
#pragma once

#include "mesh/float3.h"

#include <algorithm>
#include <cmath>

inline float3 unit(float3 d) { return d * (1.0f / length(d)); }

// Interior angle between two unit edge directions; the clamp keeps rounding beyond +-1 from
// producing NaN.
inline float corner_angle(float3 incoming, float3 outgoing) {
    return std::acos(std::clamp(-dot(incoming, outgoing), -1.0f, 1.0f));
}

// (P2 - P0) x (P1 - P0): points to +z for a triangle wound clockwise seen from +z.
inline float3 face_cross(float3 p0, float3 p1, float3 p2) { return cross(p2 - p0, p1 - p0); }

// The angle of triangle (p0, p1, p2) at corner 0, 1 or 2.
inline float triangle_angle(float3 p0, float3 p1, float3 p2, int corner) {
    switch (corner) {
        case 0: return corner_angle(unit(p0 - p2), unit(p1 - p0));
        case 1: return corner_angle(unit(p1 - p0), unit(p2 - p1));
        default: return corner_angle(unit(p2 - p1), unit(p0 - p2));
    }
}

// What a triangle adds to its corners: its unit face normal weighted by the angle at each
// corner. A zero-area (or non-finite) triangle has zero terms: adding them leaves every sum's
// bits as they were (a sum that starts at +0 is never -0, and x + +0 is x).
struct TriangleTerms {
    float3 normal;
    float angle[3];
};

inline TriangleTerms triangle_terms(float3 p0, float3 p1, float3 p2) {
    const float3 c = face_cross(p0, p1, p2);
    const float area2 = length(c);
    if (!(area2 > 0.0f)) return {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    const float3 e01 = unit(p1 - p0), e12 = unit(p2 - p1), e20 = unit(p0 - p2);
    return {c * (1.0f / area2), {corner_angle(e20, e01), corner_angle(e01, e12), corner_angle(e12, e20)}};
}

// A vertex's running sums: weighted face normals and corner angles.
struct NormalSum {
    float3 sum{0.0f, 0.0f, 0.0f};
    float angles = 0.0f;

    void add(float3 normal, float angle) {
        sum = float3{sum.x + angle * normal.x, sum.y + angle * normal.y, sum.z + angle * normal.z};
        angles += angle;
    }
    void add(const TriangleTerms& t, int corner) { add(t.normal, t.angle[corner]); }

    // The unit normal: the weighted sum divided by the angle sum, normalised. NaN for a vertex
    // that no triangle of positive area uses.
    float3 normal() const { return unit(float3{sum.x / angles, sum.y / angles, sum.z / angles}); }
};

// One smoothing step of a vertex: 0.5 * its own normal plus the sum of its neighbours' normals,
// normalised.
inline float3 smoothed_normal(float3 own, float3 neighbours) { return unit(own * 0.5f + neighbours); }
