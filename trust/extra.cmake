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
