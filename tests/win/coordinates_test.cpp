// Where a click re-posted during a hold lands. The mouse hook gives points in physical pixels; the
// helper declares itself per-monitor DPI aware (app/qkscan.manifest), so GetSystemMetrics gives the
// virtual desktop in the same physical pixels, and the point is turned into SendInput's 0-65535
// from those. Wine does not scale, so the system's figures are made up here: a scaled laptop
// display with a second monitor to its left.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/win/send.h"

namespace qk::win {
namespace {

// Where Windows puts an absolute coordinate: 0 is the first pixel of the virtual desktop, 65535 the
// last.
long landsAt(LONG normalisedCoordinate, int origin, int extent) {
    return origin + std::lround(static_cast<double>(normalisedCoordinate) * (extent - 1) / 65535.0);
}

struct Desktop {
    const char* name;
    int origin;
    int extent;
};

// Physical pixels: a 2880-pixel display at 150 % (1920 wide to a DPI-unaware process), with a
// 1920-pixel monitor to its left; and the plain ones Wine has.
const Desktop desktops[] = {
    {"two monitors, the left one first", -1920, 1920 + 2880},
    {"one scaled display", 0, 2880},
    {"Wine's virtual desktop", 0, 1024},
    {"a tall one", 0, 2160},
};

TEST(Coordinates, EveryPixelOfTheDesktopRoundTrips) {
    for (const Desktop& desktop : desktops) {
        SCOPED_TRACE(desktop.name);
        for (int x = desktop.origin; x < desktop.origin + desktop.extent; ++x) {
            const LONG n = normalised(x, desktop.origin, desktop.extent);
            ASSERT_GE(n, 0);
            ASSERT_LE(n, 65535);
            ASSERT_EQ(landsAt(n, desktop.origin, desktop.extent), x);
        }
    }
}

// A click at physical x 2400, on the scaled display. To a DPI-unaware process Windows would give
// the desktop's figures scaled down by 150 % (from -1280, 3200 wide), while the hook's point stays
// physical: normalised with those figures, the click would land far from where it was.
TEST(Coordinates, APhysicalPointNeedsThePhysicalDesktop) {
    const int physicalOrigin = -1920, physicalExtent = 1920 + 2880;
    const int scaledOrigin = -1280, scaledExtent = 1280 + 1920; // both at 150 %
    const LONG x = 2400;
    EXPECT_EQ(
        landsAt(normalised(x, physicalOrigin, physicalExtent), physicalOrigin, physicalExtent), x);
    const long astray =
        landsAt(normalised(x, scaledOrigin, scaledExtent), physicalOrigin, physicalExtent);
    EXPECT_GT(std::abs(astray - x), 100) << "a DPI-unaware helper's click would land at " << astray;
}

TEST(Coordinates, ADegenerateDesktopGivesTheOrigin) {
    EXPECT_EQ(normalised(5, 0, 1), 0);
    EXPECT_EQ(normalised(5, 0, 0), 0);
}

} // namespace
} // namespace qk::win
