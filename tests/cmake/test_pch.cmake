# One precompiled header for every GoogleTest program of the tests: each
# test source would otherwise parse GoogleTest, nlohmann-json and the
# standard headers anew (about 110k preprocessed lines, most of a test's
# compile time).  vsan_test_pch makes it once per build; the test programs
# reuse it (REUSE_FROM), which their matching flags allow: the same
# language standard, code and sanitizer options, position-independent
# executables, and GoogleTest's own definitions.
#
# vsan_test_pch_apply(DIR): every executable below DIR that links
# GoogleTest takes the header; C sources, and sources with compile options
# of their own, are compiled without it.
add_executable(vsan_test_pch ${CMAKE_CURRENT_LIST_DIR}/../support/pch_main.cpp)
target_link_libraries(vsan_test_pch PRIVATE GTest::gtest)
set(vsan_test_pch_headers <gtest/gtest.h> <algorithm> <array> <atomic> <chrono> <cstdint> <cstdlib> <cstring>
    <functional> <map> <memory> <set> <sstream> <string> <thread> <vector>)
find_package(nlohmann_json QUIET)
if(TARGET nlohmann_json::nlohmann_json)
  target_link_libraries(vsan_test_pch PRIVATE nlohmann_json::nlohmann_json)
  list(APPEND vsan_test_pch_headers <nlohmann/json.hpp>)
endif()
target_precompile_headers(vsan_test_pch PRIVATE ${vsan_test_pch_headers})

function(vsan_test_pch_links_gtest target out)
  get_target_property(libs ${target} LINK_LIBRARIES)
  set(${out} FALSE PARENT_SCOPE)
  foreach(lib IN LISTS libs)
    if(lib MATCHES "^GTest::" OR lib STREQUAL "vsan_test_support" OR lib STREQUAL "vsan_e2e_support")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(vsan_test_pch_apply dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "EXECUTABLE" OR t STREQUAL "vsan_test_pch")
      continue()
    endif()
    vsan_test_pch_links_gtest(${t} uses_gtest)
    if(NOT uses_gtest)
      continue()
    endif()
    target_precompile_headers(${t} REUSE_FROM vsan_test_pch)
    get_target_property(sources ${t} SOURCES)
    foreach(src IN LISTS sources)
      get_source_file_property(options ${src} TARGET_DIRECTORY ${t} COMPILE_OPTIONS)
      if(src MATCHES "\\.c$" OR options)
        set_source_files_properties(${src} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vsan_test_pch_apply(${sub})
  endforeach()
endfunction()
