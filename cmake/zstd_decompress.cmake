# The zstd decoder for the launcher, built from the pinned 1.5.7 sources that
# scripts/setup fetched and verified. Only what decompression needs.
set(ZORVAN_ZSTD_SOURCE_DIR "" CACHE PATH "zstd source tree (holds lib/), as fetched by scripts/setup")
if(NOT EXISTS "${ZORVAN_ZSTD_SOURCE_DIR}/lib/zstd.h")
  message(FATAL_ERROR "zstd sources not found at '${ZORVAN_ZSTD_SOURCE_DIR}'; run scripts/setup "
                      "and pass -DZORVAN_ZSTD_SOURCE_DIR (scripts/build does both)")
endif()

set(_zstd_lib "${ZORVAN_ZSTD_SOURCE_DIR}/lib")
enable_language(ASM)
add_library(zstd_decompress STATIC
  ${_zstd_lib}/common/debug.c
  ${_zstd_lib}/common/entropy_common.c
  ${_zstd_lib}/common/error_private.c
  ${_zstd_lib}/common/fse_decompress.c
  ${_zstd_lib}/common/xxhash.c
  ${_zstd_lib}/common/zstd_common.c
  ${_zstd_lib}/decompress/huf_decompress.c
  ${_zstd_lib}/decompress/huf_decompress_amd64.S
  ${_zstd_lib}/decompress/zstd_ddict.c
  ${_zstd_lib}/decompress/zstd_decompress.c
  ${_zstd_lib}/decompress/zstd_decompress_block.c)
target_include_directories(zstd_decompress SYSTEM PUBLIC ${_zstd_lib})
# No legacy formats: the packer only ever writes current frames.
target_compile_definitions(zstd_decompress PRIVATE ZSTD_LEGACY_SUPPORT=0 XXH_NAMESPACE=ZSTD_)
target_compile_options(zstd_decompress PRIVATE -O3 -w)
