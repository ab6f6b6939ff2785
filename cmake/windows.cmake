# The Windows (mingw-w64) side of the build, included by the top-level
# CMakeLists.txt instead of the Linux dependency look-ups.
#
# - The libraries: the static builds of scripts/windows-deps, as the same
#   targets the Linux build gets from pkg-config and find_package.
# - The platform layer: src/platform/win32.cpp.
# - tarn_windows_program(TARGET MAIN_SOURCE file): turns a console program
#   into its Windows form (wide entry point, resources).

# ---- Libraries -------------------------------------------------------------------
set(_tarn_deps_default "$ENV{TARN_WINDOWS_DEPS}")
if(NOT _tarn_deps_default)
  if(DEFINED ENV{TARN_WINDOWS_DEPS_CACHE})
    set(_tarn_deps_default "$ENV{TARN_WINDOWS_DEPS_CACHE}/current")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(_tarn_deps_default "$ENV{XDG_CACHE_HOME}/tarn-windows-deps/current")
  else()
    set(_tarn_deps_default "$ENV{HOME}/.cache/tarn-windows-deps/current")
  endif()
endif()
set(TARN_WINDOWS_DEPS "${_tarn_deps_default}" CACHE PATH
    "Prefix of the static Windows libraries that scripts/windows-deps builds")
if(NOT EXISTS "${TARN_WINDOWS_DEPS}/.complete")
  message(FATAL_ERROR "No Windows libraries in ${TARN_WINDOWS_DEPS}: run scripts/windows-deps")
endif()
# A new build of the libraries (the link "current" moves) reconfigures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARN_WINDOWS_DEPS}/.recipe")
list(APPEND CMAKE_FIND_ROOT_PATH "${TARN_WINDOWS_DEPS}")

function(_tarn_static_library target)
  cmake_parse_arguments(L "" "" "FILES;DEFINES;LINK" ${ARGN})
  add_library(${target} INTERFACE IMPORTED)
  set(_files "")
  foreach(file IN LISTS L_FILES)
    if(NOT EXISTS "${TARN_WINDOWS_DEPS}/lib/${file}")
      message(FATAL_ERROR "${TARN_WINDOWS_DEPS}/lib/${file} is missing: run scripts/windows-deps")
    endif()
    list(APPEND _files "${TARN_WINDOWS_DEPS}/lib/${file}")
  endforeach()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TARN_WINDOWS_DEPS}/include"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${_files};${L_LINK}")
endfunction()

_tarn_static_library(nlohmann_json::nlohmann_json)
# Schannel, Windows' own TLS, and the sockets and crypto APIs curl uses.
_tarn_static_library(CURL::libcurl FILES libcurl.a DEFINES CURL_STATICLIB
                     LINK ws2_32 crypt32 secur32 bcrypt advapi32)
_tarn_static_library(PkgConfig::SODIUM FILES libsodium.a DEFINES SODIUM_STATIC)
# Brotli's static archives carry a suffix; the decoder needs the common part
# after it.
_tarn_static_library(PkgConfig::BROTLI
                     FILES libbrotlidec-static.a libbrotlienc-static.a libbrotlicommon-static.a)
set(GTest_DIR "${TARN_WINDOWS_DEPS}/lib/cmake/GTest")
find_package(Threads REQUIRED)

# The wide (UTF-16) API everywhere, and windows.h without min/max macros.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)

set(TARN_PLATFORM_SOURCES "${PROJECT_SOURCE_DIR}/src/platform/win32.cpp")

# ---- Resources -----------------------------------------------------------------------
enable_language(RC)
set(TARN_ICON_IMAGES "")
set(TARN_ICON_DIRECTORY "")
set(TARN_ICON_COUNT 0)
foreach(size 16 24 32 48 64 256)
  set(png "${PROJECT_SOURCE_DIR}/icons/icon-${size}.png")
  # The sizes go into the generated file: a re-rendered icon reconfigures.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${png}")
  file(SIZE "${png}" bytes)
  math(EXPR TARN_ICON_COUNT "${TARN_ICON_COUNT} + 1")
  math(EXPR edge "${size} % 256")
  math(EXPR width_height "${edge} + ${edge} * 256")
  string(APPEND TARN_ICON_IMAGES "${TARN_ICON_COUNT} 3 \"${png}\"\n")
  string(APPEND TARN_ICON_DIRECTORY
         ",\n  ${width_height}, 0, 1, 32, ${bytes}L, ${TARN_ICON_COUNT}")
endforeach()
set(TARN_MANIFEST "${PROJECT_SOURCE_DIR}/src/platform/win32.manifest")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TARN_MANIFEST}")
set(TARN_WINDOWS_RESOURCES "${CMAKE_BINARY_DIR}/generated/windows_resources.rc")
configure_file("${PROJECT_SOURCE_DIR}/src/platform/win32_resources.rc.in"
               "${TARN_WINDOWS_RESOURCES}" @ONLY)

# ---- Programs ------------------------------------------------------------------------
# The program's portable main() is compiled as tarn_utf8_main; the Windows
# entry wmain() hardens the process first and passes the arguments as UTF-8.
function(tarn_windows_program target)
  cmake_parse_arguments(P "" "MAIN_SOURCE" "" ${ARGN})
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/platform/win32_main.cpp"
                                   "${TARN_WINDOWS_RESOURCES}")
  set_source_files_properties("${P_MAIN_SOURCE}" TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_DEFINITIONS "main=tarn_utf8_main")
  target_link_options(${target} PRIVATE -municode)
endfunction()
