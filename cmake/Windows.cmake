# The libraries of the Windows build (MinGW-w64, see mingw-w64-x86_64.cmake),
# as the targets that the Linux build gets from find_package:
# - header-only libraries from the build machine's own headers, through a
#   folder that links to each of them alone (all of /usr/include would bring
#   the C library of the build machine);
# - zlib and the system's import libraries from MinGW-w64;
# - yaml-cpp built for the target by scripts/build-windows (yaml-cpp_DIR);
# - GoogleTest from its sources in /usr/src/googletest.
# Programs link statically and run under Wine without DLLs beside them.

set(OSTREL_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${OSTREL_HOST_HEADERS})
foreach(dir boost nlohmann tl fmt CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps")
  endif()
  if(NOT EXISTS ${OSTREL_HOST_HEADERS}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${OSTREL_HOST_HEADERS}/${dir} SYMBOLIC)
  endif()
endforeach()

# Windows 10 and later.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX
                        WIN32_LEAN_AND_MEAN)
# Objects with Asio and Beast outgrow the default section count of PE files.
add_compile_options(-Wa,-mbig-obj)
add_link_options(-static)

function(ostrel_header_library name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${OSTREL_HOST_HEADERS})
endfunction()

ostrel_header_library(fmt::fmt)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
ostrel_header_library(nlohmann_json::nlohmann_json)
ostrel_header_library(CLI11::CLI11)
ostrel_header_library(tl::expected)
ostrel_header_library(Boost::headers)
# Boost 1.74's Asio misses an include of <utility> that g++ 12 in C++20 needs
# (std::exchange in awaitable.hpp).
target_compile_options(Boost::headers INTERFACE -include utility)
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
ostrel_header_library(Boost::boost)
target_link_libraries(Boost::boost INTERFACE Boost::headers)

find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(yaml-cpp CONFIG REQUIRED)
if(TARGET yaml-cpp::yaml-cpp AND NOT TARGET yaml-cpp)
  add_library(yaml-cpp ALIAS yaml-cpp::yaml-cpp)
endif()

if(OSTREL_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gmock gtest_main gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endif()

# Test programs run under Wine in a prefix of the build's own (created at the
# first run), quietly.
set(OSTREL_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run)
file(CONFIGURE OUTPUT ${OSTREL_WINE_RUN} CONTENT
"#!/bin/sh
# Runs a Windows program of this build under Wine.
export WINEPREFIX=\"\${OSTREL_WINEPREFIX:-${PROJECT_BINARY_DIR}/wineprefix}\"
export WINEDEBUG=\"\${WINEDEBUG:--all}\"
export WINEDLLOVERRIDES=\"\${WINEDLLOVERRIDES:-mscoree,mshtml=}\"
exec wine \"$@\"
" @ONLY)
file(CHMOD ${OSTREL_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTREL_WINE_RUN})
enable_language(RC)
