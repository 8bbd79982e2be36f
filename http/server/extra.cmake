# The benchmark's server program (bench/static-files.sh); not part of the library or the tests.
add_executable(kiv_static_file_server "${CMAKE_SOURCE_DIR}/bench/StaticFileServerMain.cpp")
target_link_libraries(kiv_static_file_server PRIVATE ${lib})
# The hostile clients' load (bench/flood-reconnects.sh, bench/churn.sh); not part of the library or the tests.
add_executable(kiv_hostile_clients "${CMAKE_SOURCE_DIR}/bench/HostileClientsMain.cpp")
target_link_libraries(kiv_hostile_clients PRIVATE kiv_loopbackclients)
