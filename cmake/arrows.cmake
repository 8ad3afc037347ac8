# The data for the dependency check (cmake/check_arrows.cmake, the ctest
# test dependency_arrows): for every target that compiles, the directory it
# is defined in, its include directories as the compiler gets them (with
# everything its dependencies pass on) and every target of this build that it
# links, directly or through another.  Written at generate time to
# <build>/arrows.cmake.  Included once every part has been added.

# vsan_targets_below(DIR OUT): every target defined in DIR and below.
function(vsan_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    vsan_targets_below(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The direct dependencies of TARGET that are targets of this build:
# INTERFACE_LINK_LIBRARIES only when INTERFACE_ONLY (what it passes on).
function(vsan_link_targets target interface_only out)
  get_target_property(type ${target} TYPE)
  set(libs "")
  if(NOT interface_only AND NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND libs ${direct})
    endif()
  endif()
  get_target_property(passed ${target} INTERFACE_LINK_LIBRARIES)
  if(passed)
    list(APPEND libs ${passed})
  endif()
  set(deps "")
  foreach(lib ${libs})
    string(REGEX REPLACE "^\\$<(LINK_ONLY|BUILD_INTERFACE):(.*)>$" "\\2" lib "${lib}")
    if(TARGET "${lib}")
      get_target_property(imported ${lib} IMPORTED)
      get_target_property(aliased ${lib} ALIASED_TARGET)
      if(aliased)
        set(lib ${aliased})
      endif()
      if(NOT imported)
        list(APPEND deps ${lib})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES deps)
  set(${out} ${deps} PARENT_SCOPE)
endfunction()

function(vsan_write_arrows)
  vsan_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(content "")
  set(checked "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    # Every target reached by linking, through whatever passes it on.
    vsan_link_targets(${target} OFF todo)
    set(closure "")
    while(todo)
      list(POP_FRONT todo dep)
      if(dep IN_LIST closure)
        continue()
      endif()
      list(APPEND closure ${dep})
      vsan_link_targets(${dep} ON more)
      list(APPEND todo ${more})
    endwhile()
    get_target_property(dir ${target} SOURCE_DIR)
    list(APPEND checked ${target})
    string(APPEND content
      "set(\"arrow_dir_${target}\" \"${dir}\")\n"
      "set(\"arrow_links_${target}\" \"${closure}\")\n"
      "set(\"arrow_includes_${target}\" \"$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>\")\n")
  endforeach()
  string(APPEND content "set(arrow_targets \"${checked}\")\n")
  # Where each target of this build lives, for the link check.
  foreach(target ${targets})
    get_target_property(dir ${target} SOURCE_DIR)
    string(APPEND content "set(\"arrow_home_${target}\" \"${dir}\")\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/arrows.cmake CONTENT "${content}")
endfunction()

vsan_write_arrows()
