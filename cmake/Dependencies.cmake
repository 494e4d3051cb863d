# Debian 12 packages, installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(BOTAN REQUIRED IMPORTED_TARGET botan-2)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
find_package(ZLIB REQUIRED)
find_package(EXPAT REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Boost 1.81 REQUIRED COMPONENTS json)
if(TOLVANE_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TOLVANE_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Sources of an area: every .cpp below its folder except the platform-specific
# ones, which the area picks itself.
# An optional third argument is a regex of further files to leave out.
function(tolvane_area_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "_win32\\.cpp$")
  if(ARGC GREATER 2)
    list(FILTER srcs EXCLUDE REGEX "${ARGV2}")
  endif()
  if(NOT srcs)
    # An area whose code has not landed yet still builds as an empty library.
    set(placeholder "${CMAKE_CURRENT_BINARY_DIR}/empty_area.cpp")
    file(WRITE "${placeholder}" "// empty area\n")
    set(srcs "${placeholder}")
  endif()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()
