# `cmake --install` (any --prefix; DESTDIR respected): the program, the crypto libraries it opens at run time
# (their own directory, which the service unit names in KIV_LIBPATH: no other program should find them), the
# diagnostics page's script and style sheet, the service unit and its setup script. The unit is written at
# install time, so that it names the paths of the prefix actually installed to.
include(GNUInstallDirs)
set(KIV_INSTALL_CRYPTO_LIBDIR "${CMAKE_INSTALL_LIBDIR}/KIVRelay" CACHE STRING
  "Where the crypto libraries are installed (relative to the prefix, or absolute)")
set(KIV_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/KIVRelay" CACHE STRING
  "Where the program's data files are installed (relative to the prefix, or absolute)")
set(KIV_INSTALL_UNITDIR "lib/systemd/system" CACHE STRING
  "Where the systemd unit is installed (relative to the prefix, or absolute)")

install(TARGETS KIVRelay RUNTIME DESTINATION "${CMAKE_INSTALL_SBINDIR}")
install(TARGETS kiv_crypto_shim kiv_crypto_shim_fips LIBRARY DESTINATION "${KIV_INSTALL_CRYPTO_LIBDIR}")
install(FILES diagnostics/RelayDiagnostics.js diagnostics/RelayDiagnostics.css
  DESTINATION "${KIV_INSTALL_DATADIR}/diagnostics")
install(PROGRAMS packaging/kivrelay-setup.sh DESTINATION "${CMAKE_INSTALL_SBINDIR}" RENAME kivrelay-setup)
install(CODE "
  set(kiv_unit_template \"${CMAKE_SOURCE_DIR}/packaging/kivrelay.service.in\")
  set(kiv_unit_work \"${CMAKE_BINARY_DIR}/packaging\")
  set(kiv_sbindir \"${CMAKE_INSTALL_SBINDIR}\")
  set(kiv_crypto_libdir \"${KIV_INSTALL_CRYPTO_LIBDIR}\")
  set(kiv_datadir \"${KIV_INSTALL_DATADIR}\")
  set(kiv_unitdir \"${KIV_INSTALL_UNITDIR}\")")
install(SCRIPT cmake/KIVInstallUnit.cmake)

# The test of the installed tree runs `cmake --install` of this build into a temporary prefix, so the installed
# targets must be built before it.
if(KIV_BUILD_TESTS)
  function(kiv_add_packaging_tests)
    set(kiv_core_test_programs KIVRelay kiv_crypto_shim kiv_crypto_shim_fips)
    kiv_add_tests(packaging kiv_core)
    foreach(program IN ITEMS test_packaging test_packaging_mt)
      if(TARGET ${program})
        target_compile_definitions(${program} PRIVATE KIV_CMAKE_COMMAND="${CMAKE_COMMAND}")
      endif()
    endforeach()
  endfunction()
  kiv_add_packaging_tests()
endif()
