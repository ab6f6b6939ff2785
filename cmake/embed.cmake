# tarn_embed_file(NAME n INPUT file OUTPUT file.cpp): a C++ source that defines
#   extern const unsigned char tarn_embedded_<n>[]; extern const std::size_t tarn_embedded_<n>_size;
# The array holds the file's bytes followed by a NUL (not counted in the size).
function(tarn_embed_file)
  cmake_parse_arguments(E "" "NAME;INPUT;OUTPUT" "" ${ARGN})
  add_custom_command(
    OUTPUT "${E_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" -DNAME=${E_NAME} -DINPUT=${E_INPUT} -DOUTPUT=${E_OUTPUT}
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${E_INPUT}" "${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding ${E_INPUT}"
    VERBATIM)
endfunction()
