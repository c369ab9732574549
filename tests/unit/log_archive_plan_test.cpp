// SPDX-License-Identifier: GPL-3.0-or-later
// What a run of the log archive does, from the archive's and the device's sizes.
#include <gtest/gtest.h>

#include <string>

#include "transfer/log_archive.h"

namespace kr29 {
namespace {

// An empty device log gives NothingNew with or without an archive, and with no archive any content
// gives NewFile; a log at least as long as the archive, equal included, is extended. The
// whole-points check runs before the size comparison, so 3201 kept bytes against 32 on the device
// reports the part point, not a cleared log. Only the first run and extending give an empty
// reason.
TEST(PlanArchiveUpdate, EachSizeCase)
{
    struct Row {
        const char* name;
        bool haveCurrent;
        std::uint32_t keptBytes, deviceBytes;
        ArchiveStep step;
        std::string reason;
    } const rows[] = {
        {"an empty log with no archive", false, 0, 0, ArchiveStep::NothingNew, "The device's log is empty"},
        {"an empty log beside an archive", true, 3200, 0, ArchiveStep::NothingNew, "The device's log is empty"},
        {"the first run", false, 0, 3200, ArchiveStep::NewFile, ""},
        {"the log grew", true, 3200, 6400, ArchiveStep::ExtendCurrent, ""},
        {"the log is as long as the archive", true, 3200, 3200, ArchiveStep::ExtendCurrent, ""},
        {"the log holds fewer points: cleared", true, 6400, 3200, ArchiveStep::NewFile,
         "The device's log holds fewer points than the archive: it was cleared"},
        {"an archive of part of a point", true, 3201, 6400, ArchiveStep::NewFile,
         "The archive file does not hold whole points: it is kept as it is"},
        {"an archive file of part of a point, the log shorter", true, 3201, 32, ArchiveStep::NewFile,
         "The archive file does not hold whole points: it is kept as it is"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ArchivePlan plan = PlanArchiveUpdate(r.haveCurrent, r.keptBytes, r.deviceBytes);
        EXPECT_EQ(plan.step, r.step);
        EXPECT_EQ(plan.reason, r.reason);
    }
}

}  // namespace
}  // namespace kr29
