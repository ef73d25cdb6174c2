// Grid evaluation of a user expression: one worker thread per band of rows.
#pragma once

#include <tellus/tellus.h>

// Evaluates expression for every cell of out, with x and y the cell's corner coordinates and
// a, b, c (each may be null) the cells of the input grids. Returns null when the expression
// compiled, else the parser's first diagnostic as a heap text; "Unknown error" when a worker
// failed. worker_count is the number of bands (the export passes the hardware thread count).
char* compute_expression(const char* expression, const char* constants, float* out, const float* a, const float* b,
                         const float* c, const mathx::Parameters* params, unsigned worker_count);

// The number of hardware threads, at least 1.
unsigned hardware_worker_count();
