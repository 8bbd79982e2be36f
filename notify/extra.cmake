# The UDP fan-out benchmark (bench/udp-fanout.sh); not part of the library or the tests.
add_executable(kiv_udp_fanout_bench "${CMAKE_SOURCE_DIR}/bench/UDPFanoutMain.cpp")
target_link_libraries(kiv_udp_fanout_bench PRIVATE ${lib})

# The persistent-connection benchmark (bench/persistent-connections.sh): a client of a running relay and of an MQTT
# broker; not part of the library or the tests.
add_executable(kiv_persistent_bench "${CMAKE_SOURCE_DIR}/bench/PersistentConnectionsMain.cpp")
target_link_libraries(kiv_persistent_bench PRIVATE ${lib})
