// The face-line check of the OBJ input sees the same indices however the file's bytes arrive:
// a read may end anywhere, inside a sign, a number or a line end.
#include "mesh/obj_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

bool bad_when_fed_in(const std::string& text, size_t first, size_t step) {
    ObjFaceIndexCheck check;
    check.feed(text.data(), first);
    for (size_t at = first; at < text.size(); at += step) check.feed(text.data() + at, std::min(step, text.size() - at));
    return check.found_bad_index();
}

}  // namespace

TEST(ObjFaceIndexCheck, FindsTheSameIndicesWhereverTheTextIsCut) {
    const std::string vertices = "v 0 0 0\r\nv 1 0 0\r\n\tv 1 0 1\r\n";
    const struct {
        std::string faces;  // after the vertex lines
        bool bad;
    } cases[] = {
        {"f -3 -2 -1\r\n", false},
        {"f -3 -2 -4\r\n", true},
        {"f 1/1/1 2/1/1 3/1/1 -12/1/1\r\n", true},
        {"f 1 2 3 4", true},  // the last line without its end
        {"f 1 2 3 4\r\nv 0 1 0\r\n", false},
        {"f 1 2 3 2147483648\r\n", true},
        {"f 1/-9 2/-9 3/-9\r\n", false},
        {"vn 1 1 1\r\nf -4 1 2\r\n", true},
        {std::string("f 1 2 3\0 -9\r\n", 14), false},  // the reader stops the line at a NUL
        {"f 1 2 000000000000000000003\r\n", false},
        {"f 1 2 99999999999999999999999999\r\n", true},
    };
    for (const auto& c : cases) {
        std::string text = vertices;
        text += c.faces;
        for (size_t first = 0; first <= text.size(); ++first)
            ASSERT_EQ(bad_when_fed_in(text, first, text.size()), c.bad) << c.faces << " cut at " << first;
        EXPECT_EQ(bad_when_fed_in(text, 0, 1), c.bad) << c.faces << " byte by byte";
    }
}
