// The owner of a kernel handle closes it exactly once, whichever owner ends up with it. Named events
// show it: a named object is gone once its last handle is closed, so a test never leans on handle
// values, which the system reuses.

#include "platform/windows/owned_handle.h"

#include <gtest/gtest.h>

#include <string>

namespace chimewell::platform::windows {
namespace {

std::wstring event_name(int which)
{
    return L"Local\\chimewell-owned-handle-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(which);
}

HANDLE new_event(int which) { return CreateEventW(nullptr, TRUE, FALSE, event_name(which).c_str()); }

bool still_open(int which) { return bool(OwnedHandle(OpenEventW(SYNCHRONIZE, FALSE, event_name(which).c_str()))); }

TEST(OwnedHandleTest, ClosesOnceWhenTheLastOwnerGoes)
{
    {
        OwnedHandle kept;
        {
            OwnedHandle first(new_event(1));
            ASSERT_TRUE(first);
            OwnedHandle second(std::move(first));
            EXPECT_FALSE(first);
            kept = std::move(second);
            EXPECT_FALSE(second);
        }
        EXPECT_TRUE(still_open(1)) << "an owner it was moved away from closed it";
        OwnedHandle& same = kept;
        kept = std::move(same);
        EXPECT_TRUE(still_open(1)) << "moved onto itself, it closed";
    }
    EXPECT_FALSE(still_open(1));
}

TEST(OwnedHandleTest, ResetReleaseAndAssignment)
{
    OwnedHandle reset(new_event(2));
    reset.reset();
    EXPECT_FALSE(still_open(2));
    EXPECT_FALSE(reset);
    EXPECT_EQ(reset.get(), nullptr);

    HANDLE released = nullptr;
    {
        OwnedHandle owner(new_event(3));
        released = owner.release();
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(still_open(3));
    OwnedHandle(released).reset();
    EXPECT_FALSE(still_open(3));

    OwnedHandle assigned(new_event(4));
    assigned = OwnedHandle(new_event(5));
    EXPECT_FALSE(still_open(4)) << "what was held before the assignment";
    EXPECT_TRUE(still_open(5));
}

TEST(OwnedHandleTest, NullAndInvalidHandleValueAreNoHandle)
{
    // CreateFileW fails with the one, most other calls with the other; both are kept as given.
    for (HANDLE none : { HANDLE(nullptr), INVALID_HANDLE_VALUE }) {
        OwnedHandle owner(none);
        EXPECT_FALSE(owner);
        EXPECT_EQ(owner.get(), none);
    }
}

}
}
