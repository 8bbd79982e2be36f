# The crypto libraries that the program opens at run time: thin shared libraries over the system's
# libcrypto.so.3 that define only the 1.0.2 names 3.0 no longer exports. Every other name resolves through
# their dependency on libcrypto.so.3, so they must keep that dependency (--no-as-needed) even though some of
# them call nothing of it.

file(GLOB kiv_crypto_shim_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/shim/*.c")
set(kiv_crypto_shim_map "${CMAKE_CURRENT_LIST_DIR}/shim/KIVcrypto.map")

# kiv_add_crypto_shim(<target> <output name> <output directory> [definitions...])
function(kiv_add_crypto_shim target output_name output_dir)
  add_library(${target} SHARED ${kiv_crypto_shim_sources})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${output_name}"
    LIBRARY_OUTPUT_DIRECTORY "${output_dir}"
    C_STANDARD 11
    C_STANDARD_REQUIRED ON
    LINK_DEPENDS "${kiv_crypto_shim_map}")
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}" ${OPENSSL_INCLUDE_DIR})
  target_compile_definitions(${target} PRIVATE OPENSSL_SUPPRESS_DEPRECATED ${ARGN})
  target_link_options(${target} PRIVATE "-Wl,--version-script=${kiv_crypto_shim_map}")
  target_link_libraries(${target} PRIVATE "-Wl,--no-as-needed" OpenSSL::Crypto "-Wl,--as-needed")
endfunction()

kiv_add_crypto_shim(kiv_crypto_shim KIVcrypto "${KIV_LIBRARY_DIR}")
kiv_add_crypto_shim(kiv_crypto_shim_fips KIVcryptoFIPS "${KIV_LIBRARY_DIR}")
add_dependencies(kiv_crypto kiv_crypto_shim kiv_crypto_shim_fips)

if(KIV_BUILD_TESTS)
  # Fixtures of the crypto tests (found through KIV_BINARY_DIR): a library that lacks two names, and a FIPS
  # library whose FIPS switch succeeds, standing in for a machine that has the FIPS provider.
  kiv_add_crypto_shim(kiv_crypto_shim_fixture_incomplete KIVcrypto
    "${CMAKE_BINARY_DIR}/crypto-fixtures/incomplete" KIV_SHIM_FIXTURE_INCOMPLETE)
  kiv_add_crypto_shim(kiv_crypto_shim_fixture_fakefips KIVcryptoFIPS
    "${CMAKE_BINARY_DIR}/crypto-fixtures/fakefips" KIV_SHIM_FIXTURE_FAKE_FIPS)
  add_dependencies(kiv_crypto kiv_crypto_shim_fixture_incomplete kiv_crypto_shim_fixture_fakefips)
endif()
