# The house plan's arrows, checked against the build: every target's include
# directories and the targets it links must stay inside what its part may
# use, and so must every #include line of every source and header of a
# part, so that a slip fails here instead of compiling silently.
#   cmake -DARROWS=<build>/arrows.cmake -DSOURCE=<source dir>
#         -DBINARY=<build dir> -P cmake/check_arrows.cmake
# The data comes from cmake/arrows.cmake.  Include roots under
# <build>/include-roots/<target> hold one part's public headers each
# (cmake/include_roots.cmake).
#
# A part is a directory: the one a target is defined in, or a room of one
# (src/wire, src/requests, ...).  For each part:
#   ALLOW_TREE   source directories it may put on its include path (each
#                with everything below it); "*" for any but those in
#                DENY_TREE
#   DENY_TREE    source directories it may never have on its path (exactly
#                these: their subdirectories may be allowed)
#   ALLOW_DIRS   source directories it may have on its include path although
#                only some of their subdirectories are its to use (sim/, the
#                root of the "codec/..." and "model/..." spellings); what an
#                #include line reaches through them is checked file by file
#   FILES        files outside the part's directory that belong to it
#   ALLOW_PARTS  parts whose own files (not those of parts below them) an
#                #include line may reach: the library's root (src/mem.hpp)
#   PATH_OF      the part whose targets' include path its files are built
#                with, for a part that defines no target of its own (the
#                rooms of src/, all built into libvsan.so)
#   ALLOW_ROOTS  include roots it may use
#   ALLOW_LINKS  targets of this build it may link, by name or by part
#                ("part:src" = every target defined under src/); "*" for any
# Outside the source and build trees (system headers, GoogleTest, ...)
# everything is allowed.
#
# Every #include line ("..." or <...>) of a part's .c, .cpp, .h and .hpp
# files is resolved as the compiler would (a quoted one first beside the
# file, then along the part's include path); a line that reaches a file of
# the tree that the part may not use (another part outside its ALLOW_TREE,
# or an include root outside its ALLOW_ROOTS) fails with the file and line,
# and so does a relative path ("../") that leaves the part, whatever it
# reaches.

cmake_minimum_required(VERSION 3.25)

# The parts, a part below another first (a file belongs to the first that
# holds it).
set(parts src/wire src/attr src/transport src/requests src/notify src/mvsan src platform/host platform/capture
  sim/codec sim/model sim/server sim/testing tools/vsanctl python tests/host tests fuzz bench)

# The library: its own sources and the public headers; never the host platform.
set(src_ALLOW_TREE src include)
set(src_ALLOW_ROOTS vsan_wire)
set(src_ALLOW_LINKS part:src)
# Its rooms, each with its arrows (checked on their #include lines; all are
# built into libvsan.so with src/ on the path): the wire facts use nothing;
# the exchanges the wire and the platform's declarations; the request
# families the exchanges, the wire and attribute lists; the notification
# decoders the wire and attribute lists.  src/mem.hpp (memory handed to
# callers) is everyone's.
set(src_wire_ALLOW_TREE src/wire include)
set(src_attr_ALLOW_TREE src/attr include)
set(src_transport_ALLOW_TREE src/transport src/wire include)
set(src_requests_ALLOW_TREE src/requests src/transport src/wire src/attr include)
set(src_notify_ALLOW_TREE src/notify src/wire src/attr include)
set(src_mvsan_ALLOW_TREE src/mvsan include)
foreach(room wire attr transport requests notify mvsan)
  set(src_${room}_ALLOW_PARTS src)
  set(src_${room}_ALLOW_ROOTS vsan_wire)
  set(src_${room}_PATH_OF src)
endforeach()

# The host platform: its own code, the platform's declarations and the
# header-only wire facts (src/wire); nothing else of src/.
set(platform_host_ALLOW_TREE platform/host include)
set(platform_host_ALLOW_ROOTS vsan_host_endpoint vsan_host_header vsan_wire)
set(platform_host_ALLOW_LINKS part:platform/host vsan_wire)

# Captures: the platform's declarations and src/wire; never the host platform.
set(platform_capture_ALLOW_TREE platform/capture include)
set(platform_capture_ALLOW_ROOTS vsan_wire vsan_capture_format vsan_capture_reader)
set(platform_capture_ALLOW_LINKS part:platform/capture vsan_wire)

# The simulator in three parts, each with its arrows: codec (bytes <->
# values) <- model (database, rules, notifications) <- server (loop,
# connections, control, handlers).  All three have sim/ on their include
# path (the "codec/...", "model/..." spellings); what each may reach through
# it is its ALLOW_TREE.  sim/service.hpp, the seam the server serves the
# model through, is the model's.  None of them uses the library's request
# code.
set(sim_codec_ALLOW_TREE sim/codec include)
set(sim_codec_ALLOW_DIRS sim)
set(sim_codec_ALLOW_ROOTS vsan_wire)
set(sim_codec_ALLOW_LINKS part:sim/codec vsan_wire)
set(sim_model_ALLOW_TREE sim/model sim/codec include)
set(sim_model_ALLOW_DIRS sim)
set(sim_model_FILES sim/service.hpp)
set(sim_model_ALLOW_ROOTS vsan_wire vsan_host_header)
set(sim_model_ALLOW_LINKS part:sim/model part:sim/codec vsan_wire vsan_host_header)
set(sim_server_ALLOW_TREE sim/server sim/model sim/codec include)
set(sim_server_ALLOW_DIRS sim)
set(sim_server_ALLOW_ROOTS vsan_wire vsan_host_endpoint vsan_host_header vsan_capture_format vsan_capture_reader)
set(sim_server_ALLOW_LINKS part:sim/server part:sim/model part:sim/codec vsan_wire vsan_host_endpoint
  vsan_host_header vsan_capture_format vsan_capture_reader)
# The test kit starts vsan-simd as a user would: its executable and its
# ready line, never by linking the simulator; and it talks to it as any
# client does, through libvsan-host (the control interface, handlers).
set(sim_testing_ALLOW_TREE sim/testing include)
set(sim_testing_ALLOW_ROOTS vsan_host_header)
set(sim_testing_ALLOW_LINKS part:sim/testing vsan_host_header vsan_platform)

# Clients like any other: vsan.h and vsan_host.h, and the header-only wire
# facts (src/wire: the big-endian word, the bitmap bit order, the name
# limits) that every part reading or writing payload bytes shares.
# The capture reader too (capture files are no request of the library), and
# the simulator's request parsers, with which capture show shows a request's
# arguments as the call log does (display only: what vsanctl sends is built
# by the library).
set(tools_vsanctl_ALLOW_TREE tools/vsanctl include sim/codec)
set(tools_vsanctl_ALLOW_DIRS sim)
set(tools_vsanctl_ALLOW_ROOTS vsan_host_header vsan_capture_reader vsan_capture_format vsan_wire)
set(tools_vsanctl_ALLOW_LINKS part:tools/vsanctl vsan vsan_platform vsan_host_header vsan_capture_reader
  vsan_capture_format vsan_wire vsan_sim_show vsan_sim_codec)
set(python_ALLOW_TREE python include)
set(python_ALLOW_ROOTS vsan_host_header vsan_wire)
set(python_ALLOW_LINKS part:python vsan vsan_platform vsan_host_header vsan_wire)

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

# part_of(PATH OUT): the part that a source directory or file belongs to,
# "" if none.
function(part_of dir out)
  file(RELATIVE_PATH rel ${SOURCE} ${dir})
  foreach(part ${parts})
    string(MAKE_C_IDENTIFIER "${part}" key)
    if(rel IN_LIST ${key}_FILES)
      set(${out} ${part} PARENT_SCOPE)
      return()
    endif()
  endforeach()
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

# rules_of(PART): ALLOW_TREE, DENY_TREE, ... of PART in the caller's scope
# (the rules of "tools/vsanctl" are tools_vsanctl_ALLOW_TREE, ...).
macro(rules_of part)
  string(MAKE_C_IDENTIFIER "${part}" key)
  foreach(rule ALLOW_TREE DENY_TREE ALLOW_DIRS ALLOW_PARTS ALLOW_ROOTS ALLOW_LINKS)
    set(${rule} "${${key}_${rule}}")
  endforeach()
endmacro()

set(slips "")
foreach(target ${arrow_targets})
  part_of(${arrow_dir_${target}} part)
  if(part STREQUAL "")
    continue()
  endif()
  rules_of(${part})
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
      if(rel IN_LIST ALLOW_DIRS)
        # checked file by file below
      elseif(rel STREQUAL "" OR rel IN_LIST DENY_TREE OR NOT allowed)
        list(APPEND slips "${target} (${part}) has ${rel}/ on its include path")
      endif()
    endif()
    # The part's include path, for resolving its #include lines.
    if(in_source OR in_build)
      string(MAKE_C_IDENTIFIER "${part}" key)
      list(APPEND path_${key} ${dir})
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

# line_of(FILE TEXT OUT): the number of the first line of FILE that holds TEXT.
function(line_of file text out)
  file(READ ${file} content)
  string(FIND "${content}" "${text}" at)
  string(SUBSTRING "${content}" 0 ${at} head)
  string(REGEX MATCHALL "\n" breaks "${head}")
  list(LENGTH breaks n)
  math(EXPR n "${n} + 1")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

# check_includes(FILE PART): every #include line of FILE against PART's rules.
function(check_includes file part)
  rules_of(${part})
  string(MAKE_C_IDENTIFIER "${part}" key)
  if(DEFINED ${key}_PATH_OF)
    string(MAKE_C_IDENTIFIER "${${key}_PATH_OF}" key)
  endif()
  set(path ${path_${key}})
  list(REMOVE_DUPLICATES path)
  get_filename_component(here ${file} DIRECTORY)
  file(RELATIVE_PATH shown ${SOURCE} ${file})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  set(found "")
  foreach(line ${lines})
    if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(quote "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(candidates "")
    if(quote STREQUAL "\"")
      list(APPEND candidates ${here})
    endif()
    list(APPEND candidates ${path})
    set(reached "")
    set(beside OFF)
    foreach(dir ${candidates})
      get_filename_component(try ${dir}/${name} ABSOLUTE)
      if(EXISTS ${try} AND NOT IS_DIRECTORY ${try})
        set(reached ${try})
        if(dir STREQUAL here)
          set(beside ON)
        endif()
        break()
      endif()
    endforeach()
    if(reached STREQUAL "")
      continue() # a system or third-party header
    endif()
    inside(${reached} ${BINARY}/include-roots in_roots)
    inside(${reached} ${BINARY} in_build)
    inside(${reached} ${SOURCE} in_source)
    set(why "")
    if(in_roots)
      file(RELATIVE_PATH root ${BINARY}/include-roots ${reached})
      string(REGEX REPLACE "/.*" "" root "${root}")
      if(NOT root IN_LIST ALLOW_ROOTS AND NOT "*" IN_LIST ALLOW_ROOTS)
        set(why "reaches ${root}'s headers, which ${part} may not use")
      endif()
    elseif(in_build)
      # generated files of the build itself
    elseif(in_source)
      file(RELATIVE_PATH rel ${SOURCE} ${reached})
      part_of(${reached} there)
      get_filename_component(rel_dir ${rel} DIRECTORY)
      below("${rel_dir}" "${ALLOW_TREE}" allowed)
      if(NOT allowed AND NOT there STREQUAL "")
        below("${there}" "${ALLOW_TREE}" allowed) # a file of an allowed part kept outside its directory
      endif()
      if(NOT allowed AND there IN_LIST ALLOW_PARTS)
        set(allowed ON)
      endif()
      if(beside AND name MATCHES "(^|/)\\.\\./" AND NOT there STREQUAL part)
        set(why "reaches ${rel} (${there}) by a relative path out of ${part}")
      elseif(NOT there STREQUAL part AND NOT allowed)
        if(there STREQUAL "")
          set(there "no part")
        endif()
        set(why "reaches ${rel} (${there}), which ${part} may not use")
      endif()
    endif()
    if(why)
      line_of(${file} "${line}" number)
      set(close ">")
      if(quote STREQUAL "\"")
        set(close "\"")
      endif()
      list(APPEND found "${shown}:${number}: #include ${quote}${name}${close} ${why}")
    endif()
  endforeach()
  set(include_slips ${include_slips} ${found} PARENT_SCOPE)
endfunction()

set(include_slips "")
set(scanned 0)
foreach(part ${parts})
  string(MAKE_C_IDENTIFIER "${part}" key)
  file(GLOB_RECURSE files ${SOURCE}/${part}/*.c ${SOURCE}/${part}/*.cc ${SOURCE}/${part}/*.cpp
    ${SOURCE}/${part}/*.h ${SOURCE}/${part}/*.hpp)
  foreach(extra ${${key}_FILES})
    list(APPEND files ${SOURCE}/${extra})
  endforeach()
  foreach(file ${files})
    part_of(${file} owner)
    if(owner STREQUAL part)
      check_includes(${file} ${part})
      math(EXPR scanned "${scanned} + 1")
    endif()
  endforeach()
endforeach()
list(APPEND slips ${include_slips})

list(LENGTH arrow_targets count)
if(slips)
  list(JOIN slips "\n  " text)
  message(FATAL_ERROR "dependencies that the house plan does not allow:\n  ${text}")
endif()
message(STATUS "${count} targets and the #include lines of ${scanned} files keep to the arrows")
