# movra_embed_resources(TARGET RESOURCES type name file [type name file ...])
# Embeds the files into TARGET at build time; FindResourceW finds them by
# type and name (each a number or a string, e.g. SWF 168 movie.swf, 14 161 icon.png).
set(MOVRA_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_resources.cmake" CACHE INTERNAL "")

function(movra_embed_resources target)
  cmake_parse_arguments(E "" "" "RESOURCES" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  set(files "")
  set(entries "")
  list(LENGTH E_RESOURCES n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET E_RESOURCES ${i} type)
    list(GET E_RESOURCES ${j} name)
    list(GET E_RESOURCES ${k} file)
    get_filename_component(file "${file}" ABSOLUTE)
    list(APPEND files "${file}")
    string(APPEND entries "${type}|${name}|${file};")
  endforeach()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DOUT=${out}" "-DENTRIES=${entries}" -P "${MOVRA_EMBED_SCRIPT}"
    DEPENDS ${files} "${MOVRA_EMBED_SCRIPT}"
    COMMENT "Embedding resources into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  # The generated table registers itself with the resource service.
  target_link_libraries(${target} PRIVATE movra_platform_win)
endfunction()
