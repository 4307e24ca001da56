cmake --preset macos-universal                    # arm64 + x86_64, macOS 11 or later
cmake --build --preset macos-universal
cmake --install build/macos-universal --strip --prefix dist    # dist/bin/qkscan
scripts/sign-macos dist/bin/qkscan "Developer ID Application: Example Ltd (TEAMID1234)"
