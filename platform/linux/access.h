// The permission on Linux: the device nodes' owners and modes. Reading /dev/input/event* usually
// takes membership of the input group; writing /dev/uinput a udev rule that gives it to that
// group (see docs/protocol.md and the rule in this folder).
#pragma once

namespace qk::evdev {

// Whether this process may read the input devices: one of them at least, or there are none yet.
bool mayReadInput();
// Whether it may create a virtual device: /dev/uinput opened for reading and writing.
bool mayCreateDevices();

} // namespace qk::evdev
