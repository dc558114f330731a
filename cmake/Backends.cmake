# movra_hide_backends(TARGET): TARGET's sources cannot include the headers of
# FFmpeg, SDL2 or libcurl. On this system they sit in the compiler's own
# include folders, which every source sees whatever its target links; a
# folder of stand-ins, searched first, gives each of those headers a
# compile error instead. The layers that wrap a backend are not hidden from it.
function(movra_hide_backends target)
  set(stubs "${PROJECT_BINARY_DIR}/hidden-backends")
  get_property(made GLOBAL PROPERTY MOVRA_HIDDEN_BACKENDS_MADE)
  if(NOT made)
    set_property(GLOBAL PROPERTY MOVRA_HIDDEN_BACKENDS_MADE TRUE)
    find_path(MOVRA_FFMPEG_HEADERS libavcodec/avcodec.h)
    find_path(MOVRA_SDL2_HEADERS SDL2/SDL.h)
    find_path(MOVRA_CURL_HEADERS curl/curl.h)
    set(headers)
    foreach(pair IN ITEMS "FFMPEG;libav*" "FFMPEG;libsw*" "FFMPEG;libpostproc" "SDL2;SDL2" "CURL;curl")
      list(GET pair 0 which)
      list(GET pair 1 folder)
      set(base "${MOVRA_${which}_HEADERS}")
      if(NOT base)
        message(FATAL_ERROR "movra_hide_backends: the ${which} headers were not found")
      endif()
      file(GLOB_RECURSE found RELATIVE "${base}" "${base}/${folder}/*.h")
      list(APPEND headers ${found})
    endforeach()
    foreach(header IN LISTS headers)
      file(CONFIGURE OUTPUT "${stubs}/${header}" CONTENT
           "#error \"${header}: a backend's header, which this layer reaches only through the platform layer that wraps it\"\n")
    endforeach()
  endif()
  target_include_directories(${target} BEFORE PRIVATE "${stubs}")
endfunction()
