// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows port checks on situations handed in: a port not listed, a port in
// use, USB devices with and without their driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/port_doctor_win32.h"

namespace kr29 {
namespace {

TEST(PortDoctorWin32, PortNotListedInUseOrWithoutDriver)
{
    const std::vector<PortEntry> ports = {{3, "\\\\.\\COM3", ""}, {12, "\\\\.\\COM12", ""}};
    EXPECT_TRUE(CheckPortListed("COM3", ports).empty());
    const std::vector<PortFinding> missing = CheckPortListed("COM7", ports);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].trouble, PortTrouble::NoPort);
    EXPECT_EQ(missing[0].explanation, "There is no COM7: Windows lists COM3, COM12.");
    EXPECT_EQ(CheckPortListed("COM7", {}).at(0).explanation, "There is no COM7: Windows lists no COM port.");

    const std::vector<PortFinding> busy = CheckPortInUse("COM3", PortOpenFailure::Busy);
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(busy[0].trouble, PortTrouble::Busy);
    EXPECT_NE(busy[0].explanation.find("access denied"), std::string::npos);
    EXPECT_TRUE(CheckPortInUse("COM3", PortOpenFailure::Other).empty());

    // Problem 28: no driver installed; 1: not configured; 10: the driver did not start.
    const std::vector<PortFinding> drivers =
        CheckUsbDrivers({{"USB Composite Device", 0}, {"KR29", 28}, {"Gadget", 1}, {"Hub", 10}});
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_EQ(drivers[0].trouble, PortTrouble::NoPort);
    EXPECT_NE(drivers[0].explanation.find("\"KR29\" has no driver"), std::string::npos);
    EXPECT_NE(drivers[1].explanation.find("\"Gadget\""), std::string::npos);
}

}  // namespace
}  // namespace kr29
