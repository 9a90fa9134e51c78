/*
 * Compares each shared launcher text with a literal spelled out here, so editing the constant
 * alone makes the test fail.
 */
#include <gtest/gtest.h>

#include "core/LauncherConst.h"

// KeLauncher and KESULauncher meet through these texts: a changed byte breaks the hand-over.
TEST(LauncherConst, SharedNamesAreByteExact)
{
    struct Case {
        std::string_view value;
        std::string_view expected;
    };
    const Case cases[] = {
        {LauncherConst::InstanceMutexName, "<<<#$&*#^ &&KeLAuNCHER&& ^%$@#!@>>>"},
        {LauncherConst::ShowupMessage, "showup_kelauncher"},
        {LauncherConst::ShowupMessageStage, "showup_kelauncher_stage"},
        {LauncherConst::ShowupNotificationMessage, "showup_kelauncher_Notification"},
        {LauncherConst::BootstrapperExe, "KESULauncher"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every text that changed.
    for (const auto& c : cases)
        EXPECT_EQ(c.value, c.expected);
}
