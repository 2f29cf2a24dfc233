# File store fuzzers: the codec and stream sources (and the platform streams
# they read) are compiled into each fuzzer, so that they carry its coverage
# and AddressSanitizer instrumentation.
find_package(ZLIB REQUIRED)
set(kq_filestore_fuzz_sources ${KQ_FILESTORE_SOURCES}
  ${CMAKE_SOURCE_DIR}/platform/exceptions.cpp ${CMAKE_SOURCE_DIR}/platform/streams.cpp
  ${CMAKE_SOURCE_DIR}/platform/persist.cpp ${CMAKE_SOURCE_DIR}/platform/files.cpp ${CMAKE_SOURCE_DIR}/platform/system_error.cpp
  ${CMAKE_SOURCE_DIR}/platform/files_posix.cpp ${CMAKE_SOURCE_DIR}/platform/sha256.cpp
  ${CMAKE_SOURCE_DIR}/platform/threads.cpp ${CMAKE_SOURCE_DIR}/platform/threads_posix.cpp)
foreach(target lzrw1kh_unpack lzrw1kh_roundtrip pmcs_unpack pe_exports)
  kq_add_fuzzer(${target}_fuzzer
    SOURCES ${CMAKE_SOURCE_DIR}/tests/filestore/${target}_fuzz_target.cpp ${kq_filestore_fuzz_sources}
    LIBS ZLIB::ZLIB)
  # Undefined behaviour is a finding, not a warning that scrolls past.
  target_compile_options(${target}_fuzzer PRIVATE -fno-sanitize-recover=undefined)
  target_link_options(${target}_fuzzer PRIVATE -fno-sanitize-recover=undefined)
endforeach()

# The packer's container fuzzer: setup programs given to `fspack list`.
kq_add_fuzzer(setup_data_fuzzer
  SOURCES ${CMAKE_SOURCE_DIR}/tests/tools/setup_data_fuzz_target.cpp ${kq_filestore_fuzz_sources}
    ${CMAKE_SOURCE_DIR}/tools/fspack/fspack.cpp ${CMAKE_SOURCE_DIR}/tools/fspack/form_walk.cpp
    ${CMAKE_SOURCE_DIR}/tools/fspack/pending_file.cpp ${CMAKE_SOURCE_DIR}/tools/fspack/manifest.cpp
    ${CMAKE_SOURCE_DIR}/tools/fspack/split_archive.cpp
  LIBS kq_zip_read kq_zip_write ZLIB::ZLIB)
target_compile_options(setup_data_fuzzer PRIVATE -fno-sanitize-recover=undefined)
target_link_options(setup_data_fuzzer PRIVATE -fno-sanitize-recover=undefined)
