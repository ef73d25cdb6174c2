#include "file_test_support.h"

#include "mesh/checked_export_io.h"

#include <assimp/IOStream.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace std::string_literals;

void put(Assimp::IOStream& s, const std::string& text) { EXPECT_EQ(s.Write(text.data(), 1, text.size()), text.size()); }

}  // namespace

TEST(CheckedExportIO, FilesSeekLikeStdioFiles) {
    ScratchDir dir;
    CheckedExportIO io;
    const std::string path = dir.file("a.bin");
    Assimp::IOStream* s = io.Open(path.c_str(), "wb");
    ASSERT_NE(s, nullptr);
    put(*s, "abcdef");
    EXPECT_EQ(s->Seek(2, aiOrigin_SET), aiReturn_SUCCESS);
    put(*s, "XY");
    EXPECT_EQ(s->Tell(), 4u);
    EXPECT_EQ(s->Seek(size_t(-1), aiOrigin_CUR), aiReturn_SUCCESS);  // one back
    put(*s, "Z");
    EXPECT_EQ(s->Seek(2, aiOrigin_END), aiReturn_SUCCESS);  // past the end: the gap reads as zeros
    put(*s, "!");
    EXPECT_EQ(s->FileSize(), 9u);
    EXPECT_EQ(s->Seek(size_t(-10), aiOrigin_END), aiReturn_FAILURE);  // before the start
    EXPECT_EQ(s->Tell(), 9u);

    EXPECT_TRUE(std::filesystem::exists(path));  // opened (created) with the stream
    EXPECT_FALSE(io.all_written());              // a file still open has not been written
    io.Close(s);
    EXPECT_EQ(read_file(path), "abXZef\0\0!"s);
    EXPECT_TRUE(io.all_written());

    // Reading goes to the mesh library's own files.
    Assimp::IOStream* r = io.Open(path.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->FileSize(), 9u);
    io.Close(r);
}

TEST(CheckedExportIO, ReportsFilesThatCannotBeOpenedOrWritten) {
    ScratchDir dir;
    CheckedExportIO io;
    EXPECT_EQ(io.Open(dir.file("missing/a.bin").c_str(), "wb"), nullptr);
    EXPECT_TRUE(io.all_written());  // nothing was opened

    std::filesystem::create_symlink("/dev/full", dir.file("full.bin"));
    Assimp::IOStream* s = io.Open(dir.file("full.bin").c_str(), "wt");
    ASSERT_NE(s, nullptr);
    // The exporter never sees the failure: the position moves on ...
    put(*s, std::string(100000, 'a'));
    EXPECT_EQ(s->Seek(0, aiOrigin_SET), aiReturn_SUCCESS);
    put(*s, "b");
    EXPECT_EQ(s->Tell(), 1u);
    EXPECT_EQ(s->FileSize(), 100000u);
    io.Close(s);
    EXPECT_FALSE(io.all_written());  // ... the caller sees it
}
