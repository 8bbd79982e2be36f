# The ping tests use the download plug-ins layer's availability and what-to-queue functions, which the relay
# body installs at start-up.
if(KIV_BUILD_TESTS)
  set(${lib}_test_libraries kiv_downloadplugins)
endif()
