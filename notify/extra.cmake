# The UDP fan-out benchmark (bench/udp-fanout.sh); not part of the library or the tests.
add_executable(kiv_udp_fanout_bench "${CMAKE_SOURCE_DIR}/bench/UDPFanoutMain.cpp")
target_link_libraries(kiv_udp_fanout_bench PRIVATE ${lib})
