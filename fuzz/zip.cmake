# Zip reader fuzzers. The zip sources are compiled into each fuzzer so that
# they carry the fuzzer's coverage instrumentation.
find_package(ZLIB REQUIRED)
set(kq_zip_fuzz_sources
  ${CMAKE_SOURCE_DIR}/zip/format/zip_error.cpp ${CMAKE_SOURCE_DIR}/zip/format/zip_source.cpp
  ${CMAKE_SOURCE_DIR}/zip/format/zip_reader.cpp ${CMAKE_SOURCE_DIR}/zip/format/entry_extractor.cpp
  ${CMAKE_SOURCE_DIR}/zip/format/entry_names.cpp ${CMAKE_SOURCE_DIR}/zip/format/name_index.cpp
  ${CMAKE_SOURCE_DIR}/zip/format/name_encoding.cpp ${CMAKE_SOURCE_DIR}/zip/format/extract.cpp
  ${CMAKE_SOURCE_DIR}/zip/format/extract_plan.cpp
  ${CMAKE_SOURCE_DIR}/zip/format/zip_writer.cpp ${CMAKE_SOURCE_DIR}/zip/format/utf8.cpp
  ${CMAKE_SOURCE_DIR}/zip/format/upcase.cpp ${CMAKE_SOURCE_DIR}/zip/format/block_table.cpp
  ${CMAKE_SOURCE_DIR}/filestore/crc32.cpp)
kq_add_fuzzer(zip_reader_fuzzer
  SOURCES ${CMAKE_SOURCE_DIR}/tests/zip/reader_fuzz_target.cpp ${kq_zip_fuzz_sources}
  LIBS kq_platform_core ZLIB::ZLIB)
kq_add_fuzzer(zip_roundtrip_fuzzer
  SOURCES ${CMAKE_SOURCE_DIR}/tests/zip/roundtrip_fuzz_target.cpp ${kq_zip_fuzz_sources}
  LIBS kq_platform_core ZLIB::ZLIB)
