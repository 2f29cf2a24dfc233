# Zip reader and writer in memory (Google Benchmark); the extraction race with
# Info-ZIP unzip on a 200 MB archive is scripts/bench-zip.sh.
add_executable(zip_bench ${CMAKE_SOURCE_DIR}/bench/zip_bench.cpp)
target_link_libraries(zip_bench PRIVATE kq_zip benchmark::benchmark)
