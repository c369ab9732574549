// The whole-file reader every file import goes through.
#include <gtest/gtest.h>

#include "track/whole_file.h"
#include "unit/track_test_support.h"

namespace kr29 {
namespace {

using test::TempDir;
using test::WriteBytes;

TEST(LoadWholeFile, ResultCodesAndCounts)
{
    TempDir dir;
    WriteBytes(dir.path() / "empty", {});
    WriteBytes(dir.path() / "ten", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});

    struct Case {
        const char* name;
        std::string file;
        int result;
        std::size_t count;
    } const cases[] = {
        {"missing file cannot be opened", dir / "missing", kLoadCannotOpen, 0},
        {"empty file reads nothing", dir / "empty", kLoadNothingRead, 0},
        {"a directory fails to read", dir.path().string(), kLoadNothingRead, 0},
        {"ten bytes", dir / "ten", kLoadOk, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> buffer = {0xEE};  // replaced on every way out
        bool cut = true;
        EXPECT_EQ(LoadWholeFile(c.file, buffer, &cut), c.result);
        EXPECT_EQ(buffer.size(), c.count);
        EXPECT_FALSE(cut);
    }
    std::vector<std::uint8_t> buffer;
    ASSERT_EQ(LoadWholeFile(dir / "ten", buffer), kLoadOk);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(LoadWholeFile, ReadsOnlyTheFirst8MiBAndTellsTheCut)
{
    TempDir dir;
    std::vector<std::uint8_t> bytes(kWholeFileLimit + 1024 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    WriteBytes(dir.path() / "nine", bytes);
    bytes.resize(kWholeFileLimit);
    WriteBytes(dir.path() / "eight", bytes);

    std::vector<std::uint8_t> buffer;
    bool cut = false;
    ASSERT_EQ(LoadWholeFile(dir / "nine", buffer, &cut), kLoadOk);
    EXPECT_EQ(buffer.size(), kWholeFileLimit);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(buffer == bytes);

    ASSERT_EQ(LoadWholeFile(dir / "eight", buffer, &cut), kLoadOk);
    EXPECT_EQ(buffer.size(), kWholeFileLimit);
    EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace kr29
