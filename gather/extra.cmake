# The site-gather tests serve their parent with the registration tests' stub parent.
if(KIV_BUILD_TESTS)
  set(${lib}_test_libraries kiv_registration_testsupport)
endif()
