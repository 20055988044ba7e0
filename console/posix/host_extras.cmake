# What only the terminal program has beside itself and its tests: the key
# decoder's fuzzer, the benchmarks, and its installation and packages.
add_subdirectory(fuzz)
add_subdirectory(bench)
include(packaging)
