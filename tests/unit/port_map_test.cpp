#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "link/port_map.h"

namespace kr29 {
namespace {
namespace fs = std::filesystem;

class PortMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kr29-portmap-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("KR29_PORT_DIR", dir.c_str(), 1);
        device = dir + "/fake-tty";
        std::ofstream(device) << "";
    }
    void TearDown() override
    {
        ::unsetenv("KR29_PORT_DIR");
        fs::remove_all(dir);
    }
    std::string dir, device;
};

TEST_F(PortMapTest, ListsOnlyLinksWhoseDeviceExistsInNumberOrder)
{
    fs::create_symlink(device, dir + "/COM12");
    fs::create_symlink(device, dir + "/COM4");
    fs::create_symlink(dir + "/gone", dir + "/COM5");  // unplugged: not listed
    std::ofstream(dir + "/COMX") << "";                   // not a port name
    auto ports = ListSerialPorts();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].number, 4);
    EXPECT_EQ(ports[1].number, 12);
    EXPECT_EQ(ports[0].devicePath, device);
    EXPECT_EQ(PortDirectory(), dir);
}

TEST_F(PortMapTest, ResolvesNamesAndPaths)
{
    fs::create_symlink(device, dir + "/COM7");
    EXPECT_EQ(ResolvePortName("COM7"), device);
    EXPECT_EQ(ResolvePortName("com 07"), device);
    EXPECT_EQ(ResolvePortName("COM8"), "");
    EXPECT_EQ(ResolvePortName("COM"), "");
    EXPECT_EQ(ResolvePortName("/dev/ttyS0"), "/dev/ttyS0");
}

TEST(PortNames, NumberOfName)
{
    struct Case {
        const char* name;
        int number;
    } cases[] = {{"COM5", 5}, {"COM 05", 5}, {"com12", 12}, {"COM", 0}, {"COMx", 0}, {"COM5a", 0}, {"LPT1", 0}};
    for (const Case& c : cases) EXPECT_EQ(PortNumberOfName(c.name), c.number) << c.name;
}

}  // namespace
}  // namespace kr29
