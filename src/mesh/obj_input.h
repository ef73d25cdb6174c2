// An OBJ file as the OBJ reader sees it: read through one descriptor, with read errors
// remembered (a folder opens but cannot be read) and every face line checked for numbers that
// do not fit the reader's 32-bit indices, which it would silently wrap into valid-looking ones.
#pragma once

#include "platform/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

// Watches the text of an OBJ file, fed in pieces, for a face line ("f" after optional blanks,
// then a blank, up to the line's end) holding a number above 2147483647: a vertex, texture or
// normal index that a 32-bit int cannot hold.
class ObjFaceIndexCheck {
public:
    void feed(const char* text, size_t size);
    // True once such a number was seen (the text fed so far counts as complete).
    bool found_oversized();

private:
    enum class State { line_start, after_f, face_line, other_line };
    void end_number();

    State state_ = State::line_start;
    uint64_t number_ = 0;
    bool in_number_ = false;
    bool oversized_ = false;
};

// The file's bytes for an std::istream, passing every piece through an ObjFaceIndexCheck.
class ObjFileBuffer : public std::streambuf {
public:
    // Opens the file; is_open() tells whether that worked.
    explicit ObjFileBuffer(const std::string& path);
    bool is_open() const { return bool(fd_); }
    // True when a read failed (the stream then ended early) or a face index does not fit.
    bool unusable();

protected:
    int_type underflow() override;

private:
    platform::UniqueFd fd_;
    std::vector<char> buffer_;
    ObjFaceIndexCheck check_;
    bool read_failed_ = false;
};
