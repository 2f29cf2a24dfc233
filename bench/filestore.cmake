# LZRW1-KH block codec against LZ4 and memcpy, and the CRC-32 against zlib's,
# over files the build produces.
find_package(ZLIB REQUIRED)
find_path(KQ_LZ4_INCLUDE lz4.h REQUIRED)
find_library(KQ_LZ4_LIBRARY lz4 REQUIRED)
add_executable(filestore_bench ${CMAKE_SOURCE_DIR}/bench/filestore_bench.cpp)
target_include_directories(filestore_bench PRIVATE ${KQ_LZ4_INCLUDE})
target_link_libraries(filestore_bench PRIVATE kq_filestore ZLIB::ZLIB benchmark::benchmark ${KQ_LZ4_LIBRARY})
target_compile_definitions(filestore_bench PRIVATE KQ_BENCH_DEFAULT_CORPUS="${CMAKE_BINARY_DIR}/tools:${CMAKE_SOURCE_DIR}/filestore:${CMAKE_SOURCE_DIR}/platform")
