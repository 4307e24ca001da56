cmake --preset bench && cmake --build --preset bench && build/bench/bench/qk_bench
