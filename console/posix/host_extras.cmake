# What only the terminal program has beside itself and its tests: the key
# decoder's fuzzer, the benchmarks, and its installation and packages.
add_subdirectory(fuzz)
# The test harness's headers, for its parts that need no library: the /proc
# sampling (process_sample.h), which the benchmarks share with the tests,
# and the model of the Linux console's colours (linux_console_pen.h), which
# the unit tests share with the end-to-end tests. Here, since the
# benchmarks are built without the tests.
add_library(posix_harness_headers INTERFACE)
target_include_directories(posix_harness_headers INTERFACE ${PROJECT_SOURCE_DIR}/tests/posix/harness)
add_subdirectory(bench)
include(packaging)
