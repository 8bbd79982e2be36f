# The diagnostics tests run a plug-in behind a real server with the plug-in tests' fixture.
if(KIV_BUILD_TESTS)
  set(${lib}_test_libraries kiv_plugins_testsupport)
endif()

# The page in a real browser against the relay program (label "browser"); it skips (77) when chromium,
# chromedriver or selenium is missing, except in CI. The ThreadSanitizer build runs only the threads tests.
if(KIV_BUILD_TESTS AND TARGET KIVRelay AND NOT KIV_SANITIZE STREQUAL "thread")
  # Debian's python3, which the python3-selenium package installs into (not a python3 earlier on the PATH).
  set(kiv_browser_python python3)
  if(EXISTS /usr/bin/python3)
    set(kiv_browser_python /usr/bin/python3)
  endif()
  add_test(NAME diagnostics.browser
    COMMAND ${kiv_browser_python} "${CMAKE_SOURCE_DIR}/tests/diagnostics/browser/relay_diagnostics_browser.py"
      --relay "$<TARGET_FILE:KIVRelay>" --source "${CMAKE_SOURCE_DIR}" --libdir "${KIV_LIBRARY_DIR}"
      --screenshot "${CMAKE_BINARY_DIR}/diagnostics-browser.png")
  set_tests_properties(diagnostics.browser PROPERTIES LABELS browser TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "LANG=C.UTF-8")
endif()
