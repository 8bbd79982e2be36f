# The diagnostics tests run a plug-in behind a real server with the plug-in tests' fixture.
if(KIV_BUILD_TESTS)
  set(${lib}_test_libraries kiv_plugins_testsupport)
endif()
