sudo apt-get install googletest              # scripts/install-deps does it too
scripts/simdjson-archive build/deps          # build/deps/simdjson_3.0.1.orig.tar.gz
cmake --preset windows-cross-local
cmake --build --preset windows-cross-local   # build/windows-cross/app/qkscan.exe
