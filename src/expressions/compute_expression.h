// Grid evaluation of a user expression: one worker thread per band of rows.
#pragma once

#include <tellus/tellus.h>

// Evaluates expression for every cell of out, with x and y the cell's corner coordinates and
// a, b, c (each may be null) the cells of the input grids. Returns null when every cell was
// written, else a heap text: the parser's first diagnostic (or the refusal) when the
// expression does not compile, or the text of the limit that the first stopped cell in row
// order reached, and then out is left untouched; or "Unknown error" when a worker ran out of
// memory or a thread could not be started, and then bands of out may have been written.
// worker_count is the number of bands (the export passes the hardware thread count); each
// worker runs on a thread with the stack of expression_stack_bytes.
char* compute_expression(const char* expression, const char* constants, float* out, const float* a, const float* b,
                         const float* c, const mathx::Parameters* params, unsigned worker_count);

// The number of hardware threads, at least 1.
unsigned hardware_worker_count();
