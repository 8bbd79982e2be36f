# The certificates compiled into the program (the action-site registrars and the 4096-bit root): by default
# the development PKI's files, or a deployment's own when KIV_BUILTIN_CERTIFICATE_DIR names a directory with
# the same file names. A file that is absent compiles in as no certificate.

set(KIV_BUILTIN_CERTIFICATE_DIR "${CMAKE_SOURCE_DIR}/tools/pki/dev" CACHE PATH
    "Directory of the built-in certificates (registrar.cert.pem, registrar4096.cert.pem, root.cert.pem)")

set(kiv_builtin_certificates_cpp "${CMAKE_BINARY_DIR}/generated/trust/BuiltInCertificateData.cpp")
set(kiv_builtin_certificates_text "// Generated from ${KIV_BUILTIN_CERTIFICATE_DIR} by trust/extra.cmake.\n")
string(APPEND kiv_builtin_certificates_text "#include \"trust/BuiltInCertificateData.h\"\n\n")
foreach(pair "ActionSiteRegistrar:registrar.cert.pem" "ActionSiteRegistrar4096:registrar4096.cert.pem"
             "Root4096:root.cert.pem")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 kiv_symbol)
  list(GET pair 1 kiv_file)
  set(kiv_path "${KIV_BUILTIN_CERTIFICATE_DIR}/${kiv_file}")
  set(kiv_pem "")
  if(EXISTS "${kiv_path}")
    file(READ "${kiv_path}" kiv_pem)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${kiv_path}")
  endif()
  string(APPEND kiv_builtin_certificates_text
         "const char* BuiltIn${kiv_symbol}PEM()\n{\n    return R\"KIVPEM(${kiv_pem})KIVPEM\";\n}\n\n")
endforeach()
file(CONFIGURE OUTPUT "${kiv_builtin_certificates_cpp}" CONTENT "${kiv_builtin_certificates_text}" @ONLY)
target_sources(kiv_trust PRIVATE "${kiv_builtin_certificates_cpp}")

# The deployment's pairs of equivalent subjects, compiled into the trust layer: a PEM file of certificates in
# pair order. The project's own PKI defines none, so the table is empty unless a build names a deployment's file.

set(KIV_EQUIVALENT_SUBJECTS_PEM "" CACHE FILEPATH "PEM certificates of the equivalent-subject pairs, in pair order")
set(kiv_equivalent_subjects_text "")
if(KIV_EQUIVALENT_SUBJECTS_PEM)
  file(READ "${KIV_EQUIVALENT_SUBJECTS_PEM}" kiv_equivalent_subjects_text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KIV_EQUIVALENT_SUBJECTS_PEM}")
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/trust/EquivalentSubjectsPEM.inc"
     CONTENT "R\"KIVPEM(@kiv_equivalent_subjects_text@)KIVPEM\"\n" @ONLY)
target_include_directories(${lib} PRIVATE "${CMAKE_BINARY_DIR}/generated")
