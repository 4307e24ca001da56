// The permission on Linux, checked in the guest: the helper as users in and out of the input
// group, before and after the udev rule the project ships for /dev/uinput is installed.
#pragma once

#include <string>

namespace qk::live {

// Runs the checks, printing "PASS"/"FAIL" lines as the cases do; adds to the counts.
void checkPermission(const std::string& helper, const std::string& rule, int& passed, int& failed);

} // namespace qk::live
