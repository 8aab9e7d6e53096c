# dunmere_compile_lpk(<target> SOURCE <src> OUTPUT <out>)
#
# Compiles the language-pack source <src> (relative to the current source folder) into the pack
# <out> (relative to the current binary folder) with kovrane-lpk, and adds the target <target>
# that builds it. The pack is remade when the source or the compiler changes; a source with
# errors fails the build with the compiler's "<file>:<line>: <message>" lines.
function(dunmere_compile_lpk target)
  cmake_parse_arguments(LPK "" "SOURCE;OUTPUT" "" ${ARGN})
  if(NOT LPK_SOURCE OR NOT LPK_OUTPUT OR LPK_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "dunmere_compile_lpk(<target> SOURCE <src> OUTPUT <out>)")
  endif()
  get_filename_component(source ${LPK_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output ${LPK_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(folder ${output} DIRECTORY)
  get_filename_component(name ${output} NAME)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND $<TARGET_FILE:kovrane-lpk> ${source} ${output}
    DEPENDS ${source} kovrane-lpk
    COMMENT "Compiling language pack ${name}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${output})
endfunction()
