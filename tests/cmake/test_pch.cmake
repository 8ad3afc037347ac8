# How the GoogleTest programs of the tests are compiled, so that they cost
# less of the build than they did (half of its compile time):
# - One precompiled header of GoogleTest and the standard headers most tests
#   use, made once per build by vsan_test_pch and reused by every test
#   program (REUSE_FROM; their flags match: the same language standard, code
#   and sanitizer options, position-independent executables, GoogleTest's
#   definitions).  Measured on one test source: 2.9 s -> 2.4 s in the
#   sanitizer build.  nlohmann-json stays out: a header of both made every
#   source that does not use it slower (a 129 MB header to load).
# - Where the build optimises (-O2), the tests' own sources take -Og: their
#   code generation, not the headers, is most of their time (2.7 s -> 1.5 s
#   for one source).  What they test (the libraries, the simulator, vsanctl)
#   is built as before; what a test asserts does not depend on it.
#
# vsan_test_pch_apply(DIR): every executable below DIR that links
# GoogleTest takes both; C sources, and sources with compile options of
# their own, are compiled without the header.
add_executable(vsan_test_pch ${CMAKE_CURRENT_LIST_DIR}/../support/pch_main.cpp)
target_link_libraries(vsan_test_pch PRIVATE GTest::gtest)
target_precompile_headers(vsan_test_pch PRIVATE <gtest/gtest.h> <cstdint> <cstdlib> <cstring> <memory> <string>
  <vector>)
set(vsan_test_optimisation $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
target_compile_options(vsan_test_pch PRIVATE ${vsan_test_optimisation})

# ccache, where a developer's build uses it, caches a compilation that uses
# a precompiled header only when it may be sloppy about the header's
# defines and time macros (its manual's advice for -include); otherwise
# every test source would be compiled anew on every build.
set(vsan_test_launcher "${CMAKE_CXX_COMPILER_LAUNCHER}")
if(vsan_test_launcher MATCHES "ccache")
  set(vsan_test_launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${vsan_test_launcher})
  set_target_properties(vsan_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "${vsan_test_launcher}")
endif()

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
    target_compile_options(${t} PRIVATE ${vsan_test_optimisation})
    if(vsan_test_launcher MATCHES "ccache")
      set_target_properties(${t} PROPERTIES CXX_COMPILER_LAUNCHER "${vsan_test_launcher}")
    endif()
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
