// The Mac's permission is given in System Settings, and its texts say where. Plain C++, so that
// the hosts that speak the Mac's texts link it too: the simulated platform, which models the Mac,
// the test-only builds on it, and the host without an input service.
#include "platform/events.h"

namespace qk::platform {

PermissionHelp permissionHelp() {
    return PermissionHelp::systemSettings;
}

} // namespace qk::platform
