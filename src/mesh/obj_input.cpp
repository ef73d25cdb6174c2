/*
 * Scans OBJ text for face indices the reader would take wrongly, and serves a file's bytes to an
 * std::istream through a 65536-byte buffer filled by read(). underflow passes each piece to
 * ObjFaceIndexCheck::feed before the stream sees it, so the check has seen every byte the reader
 * gets. The scan state lives in scan_ between pieces, so a line or number split across two reads
 * is still followed. unusable() gives its answer only once the stream has ended, because
 * found_bad_index closes the last number and compares positive indices with the vertex-line count
 * of the whole file.
 */
#include "mesh/obj_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first '\n' or '\r' in [at, end), or end.
const char* line_end(const char* at, const char* end) {
    const auto* newline = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
    const char* stop = newline ? newline : end;
    // The '\r' search stops at the first '\n', so it never scans past the line; for "ab\r\n" it
    // returns the '\r'.
    const auto* carriage_return = static_cast<const char*>(std::memchr(at, '\r', size_t(stop - at)));
    return carriage_return ? carriage_return : stop;
}

// Adds the digits from `at` on to `number`, saturating well above any index so that a long
// run of digits cannot wrap; returns where the digits end.
const char* read_digits(const char* at, const char* end, uint64_t& number) {
    // The cap 2^40 is above 2147483647, so a capped number is still flagged as oversized, and
    // number * 10 + 9 stays far below 2^64.
    for (; at != end && is_digit(*at); ++at) number = std::min<uint64_t>(number * 10 + uint64_t(*at - '0'), uint64_t{1} << 40);
    return at;
}

}  // namespace

void ObjFaceIndexCheck::Scan::end_number() {
    if (in_number) {
        // This applies to every number in a face line, texture and normal indices included. Only a
        // vertex index is also checked against the vertex lines: after 3 vertex lines, -3 is fine
        // and -4 names no vertex.
        if (number > uint64_t(std::numeric_limits<int32_t>::max())) {
            oversized = true;
        } else if (state == State::vertex_number) {
            // Relative: -1 is the last vertex line before the face line.
            if (negative) names_no_vertex |= number > vertex_lines;
            else greatest_vertex = std::max(greatest_vertex, number);
        }
    }
    // The reset runs even when no number was open, so a sign seen without digits does not carry
    // into the next corner.
    in_number = false;
    number = 0;
    negative = false;
}

void ObjFaceIndexCheck::feed(const char* text, size_t size) {
    Scan s = scan_;
    const char* const end = text + size;
    for (const char* at = text; at != end;) {
        // The reader ends a line at '\n' or '\r', and stops reading a line at a NUL.
        if (s.state == State::other_line) {
            // Skips the rest of an ignored line with memchr; if this piece holds no line end, the
            // state stays other_line for the next piece.
            at = line_end(at, end);
            if (at == end) break;
        }
        const char c = *at++;
        if (c == '\n' || c == '\r') {
            s.end_number();
            s.state = State::line_start;
            continue;
        }
        if (c == '\0') {
            s.end_number();
            s.state = State::other_line;
            continue;
        }
        switch (s.state) {
            case State::line_start:
                // "vt" and "vn" reach after_v, but their second letter is not a blank, so they are
                // not counted as vertex lines.
                if (!is_blank(c)) s.state = c == 'f' ? State::after_f : c == 'v' ? State::after_v : State::other_line;
                break;
            case State::after_v:
                if (is_blank(c)) ++s.vertex_lines;
                s.state = State::other_line;
                break;
            case State::after_f:
                // "f" must be followed by a blank; a word such as "fo" makes the line ignored.
                s.state = is_blank(c) ? State::corner_start : State::other_line;
                break;
            case State::corner_start:
                // The reader takes a vertex index as atoi does, which also passes over '\v' and '\f'.
                if (is_blank(c) || c == '\v' || c == '\f') break;
                if (c == '-' || c == '+') {
                    s.negative = c == '-';
                    s.state = State::corner_sign;
                    break;
                }
                [[fallthrough]];
            case State::corner_sign:
                if (is_digit(c)) {
                    s.state = State::vertex_number;
                    s.number = uint64_t(c - '0');
                    s.in_number = true;
                    // read_digits takes every digit left in this piece. If the piece ends inside
                    // the number, in_number stays set and the next piece continues it in
                    // vertex_number.
                    at = read_digits(at, end, s.number);
                } else {
                    // The sign is dropped, so digits later in this corner count only for the size
                    // check.
                    s.negative = false;  // no number: the reader refuses the line
                    s.state = is_blank(c) ? State::corner_start : State::corner_rest;
                }
                break;
            case State::vertex_number:
            case State::corner_rest:
                if (is_digit(c)) {
                    // Digits reach here only when a number continues from the previous piece, or
                    // in a texture, normal or trailing part of a corner, which is checked only for
                    // size.
                    --at;
                    at = read_digits(at, end, s.number);
                    s.in_number = true;
                } else {
                    s.end_number();
                    s.state = is_blank(c) ? State::corner_start : State::corner_rest;
                }
                break;
            case State::other_line:
                break;
        }
    }
    scan_ = s;
}

bool ObjFaceIndexCheck::found_bad_index() {
    // Closes a number at the end of text that has no final line break. With 4 vertex lines, "f 1 2
    // 5" gives greatest_vertex 5 > 4, which is bad.
    scan_.end_number();
    return scan_.oversized || scan_.names_no_vertex || scan_.greatest_vertex > scan_.vertex_lines;
}

ObjFileBuffer::ObjFileBuffer(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(size_t{1} << 16) {}

// found_bad_index closes the pending number, so this is meant for after the stream has ended.
bool ObjFileBuffer::unusable() { return read_failed_ || check_.found_bad_index(); }

ObjFileBuffer::int_type ObjFileBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // After a failed read, the stream stays at end of file without reading again.
    if (!fd_ || read_failed_) return traits_type::eof();
    ssize_t n;
    do n = ::read(fd_.get(), buffer_.data(), buffer_.size());
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // A return of 0 is a normal end of file; only a negative return, such as reading a folder,
        // counts as failure.
        read_failed_ = n < 0;
        return traits_type::eof();
    }
    // The check is fed before setg exposes the bytes, so the stream never gets bytes the check has
    // not seen.
    check_.feed(buffer_.data(), size_t(n));
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
}
