# dunmere_append_volume(<target> FOLDER <tree> [DEPENDS <file>...])
#
# Packs the folder tree <tree> into a volume and appends it with its tail to the file of the
# executable <target>, as the target's last build step (kovrane-pack --append), so that the
# program finds it through its own tail. Every link writes the file anew, and the step then
# appends again; the files named by DEPENDS (such as the stamp of whatever writes the tree)
# make the target link again when they change.
function(dunmere_append_volume target)
  cmake_parse_arguments(APPEND "" "FOLDER" "DEPENDS" ${ARGN})
  if(NOT APPEND_FOLDER OR APPEND_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "dunmere_append_volume(<target> FOLDER <tree> [DEPENDS <file>...])")
  endif()
  add_dependencies(${target} kovrane-pack)
  if(APPEND_DEPENDS)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${APPEND_DEPENDS})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:kovrane-pack> --append $<TARGET_FILE:${target}> ${APPEND_FOLDER}
    COMMENT "Appending the volume of ${APPEND_FOLDER} to ${target}"
    VERBATIM)
endfunction()
