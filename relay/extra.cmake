if(KIV_BUILD_TESTS)
  # The service-shell tests start this program, found beside them: the real shell around a stub run function.
  add_executable(kiv_service_shell_stub "${CMAKE_SOURCE_DIR}/tests/relay/ServiceShellStubMain.cpp")
  target_link_libraries(kiv_service_shell_stub PRIVATE ${lib})
  set(${lib}_test_programs kiv_service_shell_stub)
endif()
