// What the image tests share: a fresh folder per test under the test's own
// state directory, whole-file helpers and the image's expected bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config_image/ceep.h"
#include "platform/paths.h"
#include "platform/test_state.h"
#include "platform/text.h"

namespace config_image::testing {

// Gives each test a folder named after its suite and its own name, emptied in SetUp before the
// test body runs, and helpers that move whole files and image bytes as strings. Nothing is removed
// afterwards, so a test's files stay until its next run.
class TestFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::path(platform::TestStateFolder()) / info->test_suite_name() /
               info->name();
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::u16string WidePath(const std::string& name) const {
        return platform::WideFromHostPath(Path(name));
    }

    std::filesystem::path dir_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// A file that can't be opened gives an empty string, so compare the result with known content or a
// size.
inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// n may not exceed the size of config; passing it explicitly keeps zero bytes in the string.
inline std::string ImageBytes(const CEEP& image, size_t n = CEEP::kConfigSize) {
    return std::string(reinterpret_cast<const char*>(image.config), n);
}

}  // namespace config_image::testing
