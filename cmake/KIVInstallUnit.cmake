# Run by `cmake --install` (cmake/KIVInstall.cmake sets its kiv_* variables): writes the service unit with the
# absolute paths of this install's prefix and installs it.
foreach(kiv_dir IN ITEMS kiv_sbindir kiv_crypto_libdir kiv_datadir kiv_unitdir)
  if(NOT IS_ABSOLUTE "${${kiv_dir}}")
    set(${kiv_dir} "${CMAKE_INSTALL_PREFIX}/${${kiv_dir}}")
  endif()
endforeach()
set(KIV_SBINDIR "${kiv_sbindir}")
set(KIV_CRYPTO_LIBDIR "${kiv_crypto_libdir}")
set(KIV_DATADIR "${kiv_datadir}")
# One work file per prefix: installs to two prefixes at once (the tests do) must not take each other's unit.
string(MD5 kiv_prefix_hash "${CMAKE_INSTALL_PREFIX}")
set(kiv_unit_file "${kiv_unit_work}/kivrelay-${kiv_prefix_hash}.service")
configure_file("${kiv_unit_template}" "${kiv_unit_file}" @ONLY)
file(INSTALL DESTINATION "${kiv_unitdir}" TYPE FILE FILES "${kiv_unit_file}" RENAME kivrelay.service)
file(REMOVE "${kiv_unit_file}")
