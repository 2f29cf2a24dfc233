# File store fuzzers: the codec and stream sources (and the platform streams
# they read) are compiled into each fuzzer, so that they carry its coverage
# and AddressSanitizer instrumentation.
find_package(ZLIB REQUIRED)
set(kq_filestore_fuzz_sources ${KQ_FILESTORE_SOURCES} ${KQ_PLATFORM_CORE_SOURCES})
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
  SOURCES ${CMAKE_SOURCE_DIR}/tests/tools/setup_data_fuzz_target.cpp ${kq_filestore_fuzz_sources} ${KQ_FSPACK_SOURCES}
  LIBS kq_zip_read kq_zip_write kq_product_core ZLIB::ZLIB)
target_compile_options(setup_data_fuzzer PRIVATE -fno-sanitize-recover=undefined)
target_link_options(setup_data_fuzzer PRIVATE -fno-sanitize-recover=undefined)
