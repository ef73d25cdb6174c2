// Which consecutive triangles the mesh writers join into one quad.
#pragma once

#include <tellus/tellus.h>

// True when triangles first = (A, B, C) and second = (C, B, D) share their edge B-C, as the
// two halves of a grid cell do ((d, d + w, d + 1) and (d + 1, d + w, d + w + 1)), and D is
// not A: together they are the quad (A, B, D, C), wound as the triangles are.
inline bool forms_quad(const interopmesh::Face& first, const interopmesh::Face& second) {
    return second.a == first.c && second.b == first.b && second.c != first.a;
}

// Walks the triangles in order, joining each pair that forms a quad; an unpaired triangle
// stays a triangle. Calls quad(i) for the pair (i, i + 1) and triangle(i) otherwise.
template <class Quad, class Triangle>
void for_each_face(const interopmesh::Face* t, uint32_t count, Quad&& quad, Triangle&& triangle) {
    for (uint32_t i = 0; i < count;) {
        if (i + 1 < count && forms_quad(t[i], t[i + 1])) {
            quad(i);
            i += 2;
        } else {
            triangle(i);
            i += 1;
        }
    }
}
