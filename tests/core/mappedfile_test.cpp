#include "platform/file.h"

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
