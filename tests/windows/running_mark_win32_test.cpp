// SPDX-License-Identifier: GPL-3.0-or-later
// The mark the installer looks for: in the global namespace, and open to
// everyone for SYNCHRONIZE alone, so an installer elevated with another
// account's credentials sees it and nobody else can do more with it.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include "platform/running_mark.h"

namespace kr29 {
namespace {

bool IsEveryone(PSID sid)
{
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return false;
    const bool same = ::EqualSid(sid, everyone) != FALSE;
    ::FreeSid(everyone);
    return same;
}

TEST(RunningMark, IsGlobalAndOpenToEveryoneForSynchronizeOnly)
{
    MarkProgramRunning();
    // A second program of ours (kr29.exe beside the window) opens the same mark.
    MarkProgramRunning();

    const HANDLE mark = ::OpenMutexW(SYNCHRONIZE, FALSE, kRunningMarkName);
    ASSERT_NE(mark, nullptr) << "the installer's OpenMutexW finds no mark: error " << ::GetLastError();
    ::CloseHandle(mark);

    const HANDLE readable = ::OpenMutexW(READ_CONTROL, FALSE, kRunningMarkName);
    ASSERT_NE(readable, nullptr) << "the owner reads its DACL: error " << ::GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetSecurityInfo(readable, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::CloseHandle(readable);
    ASSERT_NE(dacl, nullptr) << "a null DACL would let anyone do anything with the mark";
    ASSERT_EQ(dacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, static_cast<ACCESS_MASK>(SYNCHRONIZE));
    EXPECT_TRUE(IsEveryone(const_cast<DWORD*>(&allowed->SidStart)));
    ::LocalFree(descriptor);
}

}  // namespace
}  // namespace kr29
