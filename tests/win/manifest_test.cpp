// qkscan.exe carries its manifest: per-monitor DPI awareness, so that the desktop's figures are in
// the hooks' physical pixels (see coordinates_test.cpp), the supported versions of Windows, and
// no elevation. Read from the program's resources as Windows reads them when it starts it.
//
// Usage: qk_manifest_test <qkscan.exe>
#include <gtest/gtest.h>

#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

std::wstring program;

std::string manifestOf(const std::wstring& path) {
    const HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return {};
    std::string text;
    // Resource 1 of type RT_MANIFEST (24): the one a program's own start reads.
    if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const HGLOBAL loaded = LoadResource(module, found);
        const auto* bytes = static_cast<const char*>(LockResource(loaded));
        if (bytes) text.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return text;
}

TEST(Manifest, DeclaresPerMonitorAwarenessAndTheSupportedWindows) {
    const std::string manifest = manifestOf(program);
    ASSERT_FALSE(manifest.empty()) << "no manifest in the program";
    for (const char* expected : {
             "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
             "PerMonitorV2, PerMonitor</dpiAwareness>",
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm"
             "</dpiAware>",
             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", // Windows 10 and 11
             "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
         })
        EXPECT_NE(manifest.find(expected), std::string::npos) << expected;
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qk_manifest_test <qkscan.exe>\n");
        return 2;
    }
    const std::string path = argv[1];
    program.assign(path.begin(), path.end());
    return RUN_ALL_TESTS();
}
