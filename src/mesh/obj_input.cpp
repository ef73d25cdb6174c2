#include "mesh/obj_input.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void ObjFaceIndexCheck::feed(const char* text, size_t size) {
    for (const char c : std::string_view(text, size)) {
        // The reader ends a line at '\n' or '\r', and stops reading a line at a NUL.
        if (c == '\n' || c == '\r') {
            end_number();
            state_ = State::line_start;
            continue;
        }
        if (state_ == State::other_line) continue;
        if (c == '\0') {
            end_number();
            state_ = State::other_line;
            continue;
        }
        switch (state_) {
            case State::line_start:
                if (!is_blank(c)) state_ = c == 'f' ? State::after_f : c == 'v' ? State::after_v : State::other_line;
                break;
            case State::after_v:
                if (is_blank(c)) ++vertex_lines_;
                state_ = State::other_line;
                break;
            case State::after_f:
                state_ = is_blank(c) ? State::corner_start : State::other_line;
                break;
            case State::corner_start:
                // The reader takes a vertex index as atoi does, which also passes over '\v' and '\f'.
                if (is_blank(c) || c == '\v' || c == '\f') break;
                if (c == '-' || c == '+') {
                    negative_ = c == '-';
                    state_ = State::corner_sign;
                    break;
                }
                [[fallthrough]];
            case State::corner_sign:
                if (is_digit(c)) {
                    state_ = State::vertex_number;
                    number_ = uint64_t(c - '0');
                    in_number_ = true;
                } else {
                    negative_ = false;  // no number: the reader refuses the line
                    state_ = is_blank(c) ? State::corner_start : State::corner_rest;
                }
                break;
            case State::vertex_number:
            case State::corner_rest:
                if (is_digit(c)) {
                    // Saturates well above the limit, so a long run of digits cannot wrap.
                    number_ = std::min<uint64_t>(number_ * 10 + uint64_t(c - '0'), uint64_t{1} << 40);
                    in_number_ = true;
                } else {
                    end_number();
                    state_ = is_blank(c) ? State::corner_start : State::corner_rest;
                }
                break;
            case State::other_line:
                break;
        }
    }
}

bool ObjFaceIndexCheck::found_bad_index() {
    end_number();
    return oversized_ || names_no_vertex_ || greatest_vertex_ > vertex_lines_;
}

void ObjFaceIndexCheck::end_number() {
    if (in_number_) {
        if (number_ > uint64_t(std::numeric_limits<int32_t>::max())) {
            oversized_ = true;
        } else if (state_ == State::vertex_number) {
            // Relative: -1 is the last vertex line before the face line.
            if (negative_) names_no_vertex_ |= number_ > vertex_lines_;
            else greatest_vertex_ = std::max(greatest_vertex_, number_);
        }
    }
    in_number_ = false;
    number_ = 0;
    negative_ = false;
}

ObjFileBuffer::ObjFileBuffer(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(size_t{1} << 16) {}

bool ObjFileBuffer::unusable() { return read_failed_ || check_.found_bad_index(); }

ObjFileBuffer::int_type ObjFileBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!fd_ || read_failed_) return traits_type::eof();
    ssize_t n;
    do n = ::read(fd_.get(), buffer_.data(), buffer_.size());
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        read_failed_ = n < 0;
        return traits_type::eof();
    }
    check_.feed(buffer_.data(), size_t(n));
    setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
    return traits_type::to_int_type(*gptr());
}
