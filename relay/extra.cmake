# The relay body and the program. relay/'s library (the shell) links only the layers below it; the body wires
# every subsystem, so its sources (relay/program/, left out of the library) form kiv_relay_program, which links
# every layer's library. CMake resolves these names when it generates, after every layer exists.
file(GLOB kiv_relay_program_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/program/*.cpp")
list(FILTER kiv_relay_program_sources EXCLUDE REGEX "/[^/]*Main\\.cpp$")
add_library(kiv_relay_program STATIC ${kiv_relay_program_sources})
target_link_libraries(kiv_relay_program PUBLIC
  kiv_relay kiv_http_client kiv_trust kiv_site kiv_registration kiv_download kiv_gather kiv_notify kiv_results
  kiv_plugins kiv_mailbox kiv_downloadplugins kiv_diagnostics)

add_executable(KIVRelay "${CMAKE_CURRENT_LIST_DIR}/program/KIVRelayMain.cpp")
target_link_libraries(KIVRelay PRIVATE kiv_relay_program)
# The crypto libraries it opens at run time.
add_dependencies(KIVRelay kiv_crypto_shim kiv_crypto_shim_fips)

if(KIV_BUILD_TESTS)
  # The service-shell tests start this program, found beside them: the real shell around a stub run function.
  add_executable(kiv_service_shell_stub "${CMAKE_SOURCE_DIR}/tests/relay/ServiceShellStubMain.cpp")
  target_link_libraries(kiv_service_shell_stub PRIVATE ${lib})
  # The relay tests start the real program too, and check its hook table in process.
  set(${lib}_test_programs kiv_service_shell_stub KIVRelay)
  set(${lib}_test_libraries kiv_relay_program)
endif()
