#include "platform/file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class MappedFileTest : public testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("tarnvik-mapped-" + std::to_string(::getpid()) + "-" +
                                                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string write(const std::string &name, const std::string &content) {
        const fs::path path = m_folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    fs::path m_folder;
};

// A regular file's bytes, zero bytes included, read in place up to its last byte, whether
// it ends inside a page or exactly at one's end.
TEST_F(MappedFileTest, RegularFilesReadWhole) {
    std::string pattern;
    for (int i = 0; i < 9000; ++i)
        pattern += static_cast<char>(i * 7 % 251);
    const std::string contents[] = {std::string("abc\0def", 7), "x", pattern.substr(0, 4096), pattern.substr(0, 4097),
                                    pattern};
    for (const std::string &content : contents) {
        const platform::MappedFile file(write("f", content));
        ASSERT_TRUE(file.isOpen()) << content.size();
        ASSERT_EQ(file.size(), content.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(file.data()), file.size()), content);
    }
}

// Pages asked for ahead and given back after reading, in pieces that do not fall on page
// edges, still read as the file's bytes, the second time as the first.
TEST_F(MappedFileTest, PreparedAndReleasedPagesReadTheSame) {
    std::string content;
    for (int i = 0; i < 5 * 4096 + 123; ++i)
        content += static_cast<char>(i * 13 % 253);
    const platform::MappedFile file(write("f", content));
    ASSERT_TRUE(file.isOpen());
    for (int pass = 0; pass < 2; ++pass) {
        std::string read;
        for (std::size_t offset = 0; offset < file.size(); offset += 3000) {
            const std::size_t length = std::min<std::size_t>(3000, file.size() - offset);
            file.prepare(offset, length + 49);
            read.append(reinterpret_cast<const char *>(file.data()) + offset, length);
            file.release(offset, length);
        }
        EXPECT_EQ(read, content) << pass;
    }
    file.prepare(file.size(), 10); // past the end: nothing to do
    file.release(file.size() + 1, 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(file.data()), file.size()), content);
}

TEST_F(MappedFileTest, EmptyFileIsOpenWithNoBytes) {
    const platform::MappedFile file(write("empty", ""));
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 0u);
}

// Missing files, folders and pipes are not mapped; a pipe is not even opened, which would
// wait here for a writer that never comes.
TEST_F(MappedFileTest, WhatCannotBeMappedIsNotOpen) {
    const std::string fifo = (m_folder / "fifo").string();
    ASSERT_EQ(std::system(("/usr/bin/mkfifo '" + fifo + "'").c_str()), 0);
    for (const std::string &path : {(m_folder / "missing").string(), m_folder.string(), fifo}) {
        const platform::MappedFile file(path);
        EXPECT_FALSE(file.isOpen()) << path;
        EXPECT_EQ(file.size(), 0u) << path;
        EXPECT_EQ(file.data(), nullptr) << path;
    }
}

} // namespace
