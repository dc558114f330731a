# movra_collect_sources(OUT DIR): the .cpp files below DIR, leaving out any
# subfolder that has a CMakeLists.txt of its own (it builds its own target)
# and files called main.cpp (they belong to executables).
function(movra_collect_sources out dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*.cpp")
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  set(result "")
  foreach(src IN LISTS all)
    get_filename_component(name "${src}" NAME)
    if(name STREQUAL "main.cpp")
      continue()
    endif()
    set(skip FALSE)
    foreach(lists IN LISTS own_lists)
      get_filename_component(sub "${lists}" DIRECTORY)
      string(FIND "${src}" "${sub}/" at)
      if(at EQUAL 0)
        set(skip TRUE)
      endif()
    endforeach()
    if(NOT skip)
      list(APPEND result "${src}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# movra_add_subdirectories(DIR): add_subdirectory for every immediate
# subfolder of DIR that has a CMakeLists.txt.
function(movra_add_subdirectories dir)
  file(GLOB children CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  list(SORT children)
  foreach(lists IN LISTS children)
    get_filename_component(sub "${lists}" DIRECTORY)
    add_subdirectory("${sub}")
  endforeach()
endfunction()

# movra_layer(NAME FOLDER [PUBLIC target...] [PRIVATE target...])
# A static library of FOLDER's own sources (FOLDER relative to the project
# root), or an interface library while it has none. Includes are spelled from
# the project root ("platform/win/window.h"), but a layer's include root is a
# build folder that holds FOLDER alone, as a link to the source: a file sees
# only its own layer and what that layer links, and a wrong include fails to
# compile. PUBLIC: layers named in this layer's headers; PRIVATE: the rest.
function(movra_layer name folder)
  cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE" ${ARGN})
  set(root "${PROJECT_BINARY_DIR}/layers/${name}")
  get_filename_component(parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  movra_collect_sources(srcs "${PROJECT_SOURCE_DIR}/${folder}")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${root}")
    target_link_libraries(${name} PUBLIC ${L_PUBLIC} Threads::Threads PRIVATE ${L_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${root}")
    target_link_libraries(${name} INTERFACE ${L_PUBLIC} ${L_PRIVATE})
  endif()
endfunction()
