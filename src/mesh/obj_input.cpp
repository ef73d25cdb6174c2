#include "mesh/obj_input.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

void ObjFaceIndexCheck::feed(const char* text, size_t size) {
    for (const char c : std::string_view(text, size)) {
        // The reader ends a line at '\n' or '\r', and stops reading a line at a NUL.
        if (c == '\n' || c == '\r') {
            end_number();
            state_ = State::line_start;
            continue;
        }
        switch (state_) {
            case State::line_start:
                if (c != ' ' && c != '\t') state_ = c == 'f' ? State::after_f : State::other_line;
                break;
            case State::after_f:
                state_ = c == ' ' || c == '\t' ? State::face_line : State::other_line;
                break;
            case State::face_line:
                if (c >= '0' && c <= '9') {
                    // Saturates well above the limit, so a long run of digits cannot wrap.
                    number_ = std::min<uint64_t>(number_ * 10 + uint64_t(c - '0'), uint64_t{1} << 40);
                    in_number_ = true;
                } else {
                    end_number();
                    if (c == '\0') state_ = State::other_line;
                }
                break;
            case State::other_line:
                break;
        }
    }
}

bool ObjFaceIndexCheck::found_oversized() {
    end_number();
    return oversized_;
}

void ObjFaceIndexCheck::end_number() {
    if (in_number_ && number_ > uint64_t(std::numeric_limits<int32_t>::max())) oversized_ = true;
    in_number_ = false;
    number_ = 0;
}

ObjFileBuffer::ObjFileBuffer(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), buffer_(size_t{1} << 16) {}

bool ObjFileBuffer::unusable() { return read_failed_ || check_.found_oversized(); }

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
