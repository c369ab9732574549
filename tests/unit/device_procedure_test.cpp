// SPDX-License-Identifier: GPL-3.0-or-later
// The frame every device procedure runs in: the lock, the port check, the cursor.
#include <gtest/gtest.h>

#include "device/device_procedure.h"
#include "support/recording_frontend.h"

namespace kr29 {
namespace {

using Cursors = std::vector<Cursor>;

// ShowArrow before the end takes the place of the arrow at the end. A second arrow would appear as
// a third entry in cursorChanges. The busy flag is held for the procedure's lifetime and cleared
// when it is destroyed.
TEST(DeviceProcedure, TheArrowComesBackOnEveryWayOutAfterAnHourglass)
{
    struct Case {
        const char* name;
        bool hourglass;
        bool arrowBeforeTheEnd;
        Cursors changes;
    } const cases[] = {
        {"no hourglass shown: the cursor is left alone", false, false, {}},
        {"hourglass: the arrow at the end", true, false, {Cursor::Hourglass, Cursor::Arrow}},
        {"arrow shown early: not shown again", true, true, {Cursor::Hourglass, Cursor::Arrow}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFrontend ui;
        Session session(ui);
        {
            DeviceProcedure procedure(session);
            EXPECT_TRUE(session.busy);
            if (c.hourglass) procedure.ShowHourglass();
            if (c.arrowBeforeTheEnd) procedure.ShowArrow();
        }
        EXPECT_EQ(ui.cursorChanges, c.changes);
        EXPECT_FALSE(session.busy);
    }
}

TEST(DeviceProcedure, ASecondProcedureIsRefusedAndLeavesTheFirstOnesCursorAndLock)
{
    RecordingFrontend ui;
    Session session(ui);
    DeviceProcedure first(session);
    first.ShowHourglass();
    {
        DeviceProcedure second(session);
        EXPECT_TRUE(second.Refused());
    }
    EXPECT_TRUE(session.busy);
    EXPECT_EQ(ui.cursor, Cursor::Hourglass);
    EXPECT_FALSE(first.Refused());
}

TEST(DeviceProcedure, APortThatIsNotOpenIsReportedWithTheProceduresOwnText)
{
    RecordingFrontend ui;
    Session session(ui);
    DeviceProcedure procedure(session);
    // Without an argument the failure is reported as "Com Port Error!". With a text, that text is
    // reported instead, one message per failing call.
    EXPECT_FALSE(procedure.PortOpen());
    EXPECT_FALSE(procedure.PortOpen("COM port access error"));
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Com Port Error!", "COM port access error"}));

    // A default-constructed SerialPort as the active port is enough for PortOpen to pass here,
    // with no message.
    SerialPort open;
    session.link.activePort = &open;
    ui.Clear();
    EXPECT_TRUE(procedure.PortOpen());
    EXPECT_TRUE(ui.messages.empty());
    // Reset before `open` goes out of scope: `open` is destroyed before the session, which would
    // otherwise keep its address.
    session.link.activePort = nullptr;
}

}  // namespace
}  // namespace kr29
