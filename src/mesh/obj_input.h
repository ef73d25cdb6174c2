// An OBJ file as the OBJ reader sees it: read through one descriptor, with read errors
// remembered (a folder opens but cannot be read) and every face line checked for indices the
// reader would take without a word: numbers that do not fit its 32-bit indices, which it would
// silently wrap into valid-looking ones, and vertex indices that name no vertex, whose faces
// it drops when it triangulates a face of four or more corners.
#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

// Watches the text of an OBJ file, fed in pieces, as the OBJ reader splits it: lines end at
// '\n' or '\r' and stop at a NUL; a vertex line is "v" after optional blanks, then a blank; a
// face line is "f" after optional blanks, then a blank, and holds corners separated by blanks,
// each a vertex index (an optional sign, then digits; what follows up to the next '/' or blank
// is skipped) and optional "/texture/normal" indices. It finds
// - any number in a face line above 2147483647, which a 32-bit int cannot hold;
// - a vertex index that names no vertex: a relative (negative) one reaching back past the
//   first vertex line before its face line, or a positive one above the number of vertex
//   lines in the whole file (the reader resolves both so).
class ObjFaceIndexCheck {
public:
    void feed(const char* text, size_t size);
    // True once such a number or index was seen (the text fed so far counts as complete).
    bool found_bad_index();

private:
    enum class State {
        line_start,
        after_f,
        after_v,
        corner_start,   // blanks before a corner
        corner_sign,    // the sign of a vertex index
        vertex_number,  // the digits of a vertex index
        corner_rest,    // the rest of a corner
        other_line,
    };
    // All that the check carries from one piece to the next; feed works on a copy of it, which
    // the compiler may keep in registers while the text's bytes are read.
    struct Scan {
        State state = State::line_start;
        uint64_t number = 0;
        bool in_number = false;
        bool negative = false;  // the vertex index being read has a '-'
        bool oversized = false;
        bool names_no_vertex = false;
        uint64_t vertex_lines = 0;
        uint64_t greatest_vertex = 0;  // the greatest positive vertex index so far

        void end_number();
    };
    Scan scan_;
};

// The file's bytes for an std::istream, passing every piece through an ObjFaceIndexCheck.
class ObjFileBuffer : public std::streambuf {
public:
    // Opens the file; is_open() tells whether that worked.
    explicit ObjFileBuffer(const std::string& path);
    bool is_open() const { return bool(fd_); }
    // True when a read failed (the stream then ended early) or a face index does not fit or
    // names no vertex (ObjFaceIndexCheck).
    bool unusable();

protected:
    int_type underflow() override;

private:
    platform::UniqueFd fd_;
    std::vector<char> buffer_;
    ObjFaceIndexCheck check_;
    bool read_failed_ = false;
};
