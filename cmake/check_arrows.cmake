# The house plan's arrows, checked against the build: every target's include
# directories and the targets it links must stay inside what its part may
# use, so that a slip fails here instead of compiling silently.
#   cmake -DARROWS=<build>/arrows.cmake -DSOURCE=<source dir>
#         -DBINARY=<build dir> -P cmake/check_arrows.cmake
# The data comes from cmake/arrows.cmake.  Include roots under
# <build>/include-roots/<target> hold one part's public headers each
# (cmake/include_roots.cmake).
#
# A part is the directory a target is defined in.  For each part:
#   ALLOW_TREE   source directories it may put on its include path (each
#                with everything below it); "*" for any but those in
#                DENY_TREE
#   DENY_TREE    source directories it may never have on its path (exactly
#                these: their subdirectories may be allowed)
#   ALLOW_ROOTS  include roots it may use
#   ALLOW_LINKS  targets of this build it may link, by name or by part
#                ("part:src" = every target defined under src/); "*" for any
# Outside the source and build trees (system headers, GoogleTest, ...)
# everything is allowed.

cmake_minimum_required(VERSION 3.25)

set(parts src platform/host platform/capture sim tools/vsanctl python tests/host tests fuzz bench)

# The library: its own sources and the public headers; never the host platform.
set(src_ALLOW_TREE src include)
set(src_ALLOW_ROOTS vsan_wire)
set(src_ALLOW_LINKS part:src)

# The host platform: its own code and the platform's declarations; nothing of src/.
set(platform_host_ALLOW_TREE platform/host include)
set(platform_host_ALLOW_ROOTS vsan_host_endpoint vsan_host_header)
set(platform_host_ALLOW_LINKS part:platform/host)

# Captures: the platform's declarations and src/wire; never the host platform.
set(platform_capture_ALLOW_TREE platform/capture include)
set(platform_capture_ALLOW_ROOTS vsan_wire vsan_capture_format vsan_capture_reader)
set(platform_capture_ALLOW_LINKS part:platform/capture vsan_wire)

# The simulator: src/wire, the public headers, the host's framing and sockets;
# never the library's request code.
set(sim_ALLOW_TREE sim include)
set(sim_ALLOW_ROOTS vsan_wire vsan_host_endpoint vsan_host_header vsan_capture_format vsan_capture_reader)
set(sim_ALLOW_LINKS part:sim vsan_wire vsan_host_endpoint vsan_host_header vsan_platform vsan_capture_format
  vsan_capture_reader)

# Clients like any other: vsan.h and vsan_host.h only.
# The capture reader too (capture files are no request of the library), the
# wire helpers its record header is read with, and the simulator's request
# parsers, with which capture show shows a request's arguments as the call
# log does (display only: what vsanctl sends is built by the library).
set(tools_vsanctl_ALLOW_TREE tools/vsanctl include sim)
set(tools_vsanctl_ALLOW_ROOTS vsan_host_header vsan_capture_reader vsan_capture_format vsan_wire)
set(tools_vsanctl_ALLOW_LINKS part:tools/vsanctl vsan vsan_platform vsan_host_header vsan_capture_reader
  vsan_capture_format vsan_wire vsan_sim_show vsan_sim_codec)
set(python_ALLOW_TREE python include)
set(python_ALLOW_ROOTS vsan_host_header)
set(python_ALLOW_LINKS part:python vsan vsan_platform vsan_host_header)

# Tests, fuzzing and benchmarks may use anything, and reach what they test,
# but never all of src/ or of the platform at once (nor the host's own
# directory, where its internals sit beside vsan_host.h, except to test it).
set(tests_host_ALLOW_TREE "*")
set(tests_host_DENY_TREE src platform)
set(tests_host_ALLOW_ROOTS "*")
set(tests_host_ALLOW_LINKS "*")
foreach(part tests fuzz bench)
  set(${part}_ALLOW_TREE "*")
  set(${part}_DENY_TREE src platform platform/host)
  set(${part}_ALLOW_ROOTS "*")
  set(${part}_ALLOW_LINKS "*")
endforeach()

include(${ARROWS})

# inside(PATH TOP OUT): whether PATH is TOP or below it.
function(inside path top out)
  string(LENGTH "${top}/" n)
  string(SUBSTRING "${path}/" 0 ${n} head)
  if(head STREQUAL "${top}/")
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# part_of(DIR OUT): the part that a source directory belongs to, "" if none.
function(part_of dir out)
  file(RELATIVE_PATH rel ${SOURCE} ${dir})
  foreach(part ${parts})
    inside("${rel}" ${part} is_inside)
    if(is_inside)
      set(${out} ${part} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# below(REL LIST OUT): whether REL is one of LIST or inside one of them.
function(below rel list out)
  foreach(top ${list})
    inside("${rel}" ${top} is_inside)
    if(top STREQUAL "*" OR is_inside)
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} OFF PARENT_SCOPE)
endfunction()

set(slips "")
foreach(target ${arrow_targets})
  part_of(${arrow_dir_${target}} part)
  if(part STREQUAL "")
    continue()
  endif()
  # The rules of "tools/vsanctl" are tools_vsanctl_ALLOW_TREE, ...
  string(MAKE_C_IDENTIFIER "${part}" key)
  foreach(rule ALLOW_TREE DENY_TREE ALLOW_ROOTS ALLOW_LINKS)
    set(${rule} "${${key}_${rule}}")
  endforeach()
  foreach(dir ${arrow_includes_${target}})
    get_filename_component(dir ${dir} ABSOLUTE)
    inside(${dir} ${BINARY}/include-roots in_roots)
    inside(${dir} ${BINARY} in_build)
    inside(${dir} ${SOURCE} in_source)
    if(in_roots)
      file(RELATIVE_PATH root ${BINARY}/include-roots ${dir})
      string(REGEX REPLACE "/.*" "" root "${root}")
      if(NOT root IN_LIST ALLOW_ROOTS AND NOT "*" IN_LIST ALLOW_ROOTS)
        list(APPEND slips "${target} (${part}) includes from ${root}'s headers")
      endif()
    elseif(in_build)
      # generated files of the build itself
    elseif(in_source)
      file(RELATIVE_PATH rel ${SOURCE} ${dir})
      below("${rel}" "${ALLOW_TREE}" allowed)
      if(rel STREQUAL "" OR rel IN_LIST DENY_TREE OR NOT allowed)
        list(APPEND slips "${target} (${part}) has ${rel}/ on its include path")
      endif()
    endif()
  endforeach()
  if("*" IN_LIST ALLOW_LINKS)
    continue()
  endif()
  foreach(dep ${arrow_links_${target}})
    part_of(${arrow_home_${dep}} dep_part)
    if(NOT dep IN_LIST ALLOW_LINKS AND NOT "part:${dep_part}" IN_LIST ALLOW_LINKS)
      list(APPEND slips "${target} (${part}) links ${dep} (${dep_part})")
    endif()
  endforeach()
endforeach()

list(LENGTH arrow_targets count)
if(slips)
  list(JOIN slips "\n  " text)
  message(FATAL_ERROR "dependencies that the house plan does not allow:\n  ${text}")
endif()
message(STATUS "${count} targets keep to the arrows")
