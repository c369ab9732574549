// SPDX-License-Identifier: GPL-3.0-or-later
// The window's --record options: both spellings, and a --record without a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/line_record.h"

namespace kr29 {
namespace {

// Runs FindRecordOptions over argument lists that start with the program name, and checks its
// return value, the path and anonymous flag it writes, and that an error text is set exactly when
// it fails. Both --record FILE and --record=FILE must yield the file. A bare --record at the end,
// or an empty --record=, must fail and leave the path as it was.
TEST(RecordOptions, BothSpellingsTakeTheFileAndAMissingOneIsAnError)
{
    struct Case {
        std::vector<std::string> words;
        bool ok;
        std::string path;  // "before" when --record is absent
        bool anonymous;
    };
    const Case cases[] = {
        {{"kr29-updater"}, true, "before", false},
        {{"kr29-updater", "--record", "a b.jsonl"}, true, "a b.jsonl", false},
        {{"kr29-updater", "--record=Jürgen.jsonl", "--full"}, true, "Jürgen.jsonl", false},
        {{"kr29-updater", "--record-anonymous", "--record=t.jsonl"}, true, "t.jsonl", true},
        {{"kr29-updater", "--full", "--record"}, false, "before", false},
        {{"kr29-updater", "--record="}, false, "before", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        // Reset to "before" for each case, so a case can show that the path was left untouched,
        // failures included.
        std::string path = "before";
        bool anonymous = false;
        std::string error;
        EXPECT_EQ(FindRecordOptions(c.words, path, anonymous, error), c.ok);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(anonymous, c.anonymous);
        EXPECT_EQ(error.empty(), c.ok);
    }
}

}  // namespace
}  // namespace kr29
