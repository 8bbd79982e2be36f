# The results tests make their own certificate chains with the crypto tests' certificate builders.
if(KIV_BUILD_TESTS)
  set(${lib}_test_libraries kiv_crypto_testsupport)
endif()
