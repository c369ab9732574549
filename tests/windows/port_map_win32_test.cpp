// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows port map against the registry's serial-port map of the Wine
// prefix (a volatile key: values added here live as long as the wineserver).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "link/port_map.h"
#include "link/serial_os.h"

namespace kr29 {
namespace {

class SerialComm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                                    REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        for (const std::string& name : added_) ::RegDeleteValueA(key_, name.c_str());
        ::RegCloseKey(key_);
    }
    void Add(const std::string& name, const std::string& data)
    {
        ASSERT_EQ(::RegSetValueExA(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                   static_cast<DWORD>(data.size() + 1)),
                  ERROR_SUCCESS);
        added_.push_back(name);
    }
    static std::vector<int> Numbers()
    {
        std::vector<int> numbers;
        for (const PortEntry& p : ListSerialPorts()) numbers.push_back(p.number);
        return numbers;
    }

    // The names of the key's values in the order the registry enumerates them.
    std::vector<std::string> ValueNamesInOrder() const
    {
        std::vector<std::string> names;
        char name[256];
        DWORD size = sizeof name;
        for (DWORD i = 0; ::RegEnumValueA(key_, i, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
             ++i, size = sizeof name) {
            names.emplace_back(name, size);
        }
        return names;
    }

    HKEY key_ = nullptr;
    std::vector<std::string> added_;
};

TEST_F(SerialComm, ListsEachNamedPortOnceInOrderOfNumber)
{
    Add("\\Device\\KR29Test212", "COM212");
    Add("\\Device\\KR29Test17", "COM17");
    Add("\\Device\\KR29Test17b", "COM17");  // a second value for the same port
    Add("\\Device\\KR29TestBad", "LPT1");   // not a COM name
    Add("\\Device\\KR29Test0", "COM0");     // out of range
    const std::vector<int> numbers = Numbers();
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 17), 1);
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 212), 1);
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), 0), 0);
    for (const PortEntry& p : ListSerialPorts()) {
        if (p.number == 212) {
            EXPECT_EQ(p.devicePath, "\\\\.\\COM212");
        }
    }
}

TEST_F(SerialComm, EnumerationStopsAtAValueTooLongForItsBuffer)
{
    Add("\\Device\\KR29TestLong", std::string(80, 'C'));
    Add("\\Device\\KR29TestZ", "COM199");
    Add("\\Device\\KR29TestA", "COM198");
    // Windows promises no order of a key's values: the registry's own
    // enumeration tells which come before the long value (listed) and which
    // after it (not listed). (Wine keeps name order: one of each.)
    const std::vector<std::string> order = ValueNamesInOrder();
    const auto longValue = std::find(order.begin(), order.end(), "\\Device\\KR29TestLong");
    ASSERT_NE(longValue, order.end());
    const std::vector<int> numbers = Numbers();
    for (const auto& [name, number] : {std::pair<std::string, int>{"\\Device\\KR29TestZ", 199},
                                       std::pair<std::string, int>{"\\Device\\KR29TestA", 198}}) {
        const bool beforeLong = std::find(order.begin(), longValue, name) != longValue;
        EXPECT_EQ(std::count(numbers.begin(), numbers.end(), number), beforeLong ? 1 : 0) << name;
    }
}

TEST(PortNames, ResolveToTheDeviceNamespaceAndOnlyInRange)
{
    EXPECT_EQ(ResolvePortName("COM3"), "\\\\.\\COM3");
    EXPECT_EQ(ResolvePortName("com 12"), "\\\\.\\COM12");
    EXPECT_EQ(ResolvePortName("COM255"), "\\\\.\\COM255");
    EXPECT_EQ(ResolvePortName("COM0"), "");
    EXPECT_EQ(ResolvePortName("COM256"), "");
    EXPECT_EQ(ResolvePortName("\\\\.\\COM7"), "\\\\.\\COM7");
    EXPECT_EQ(ResolvePortName("C:/dir/file"), "C:/dir/file");
    EXPECT_TRUE(PortDirectory().empty());
}

TEST(SerialOpen, APortThatIsNotThereSaysSo)
{
    std::vector<unsigned char> saved;
    std::string error;
    PortOpenFailure failure = PortOpenFailure::None;
    EXPECT_EQ(OsOpenPort("\\\\.\\COM254", 460800, saved, error, failure), kNoHandle);
    EXPECT_EQ(error, "no such port");
    EXPECT_EQ(failure, PortOpenFailure::NoSuchPort);
}

}  // namespace
}  // namespace kr29
