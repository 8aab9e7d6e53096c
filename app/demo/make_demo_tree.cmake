# Writes the demo volume's folder tree (run with cmake -P):
#   patch/<release>/  starcraft.exe (the built demo game, or placeholder bytes naming the
#                     release), staredit.exe, and "Install.exe" or "BroodWar.mpq"
#   info/<release>/   patch.htm, the release's demo notes page
#   lpk/              the language packs (english.lpk, chinese_simplified.lpk, ...)
# Arguments (-D): TREE the folder to write (emptied first), LPKS the packs' paths joined by
# "|", GAMES the folder holding <release>/starcraft.exe, or empty for placeholders.
include(${CMAKE_CURRENT_LIST_DIR}/releases.cmake)

foreach(arg TREE LPKS)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "make_demo_tree.cmake wants -D${arg}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${TREE}")

foreach(release ${KOVRANE_DEMO_RELEASES})
  set(patch "${TREE}/patch/${release}")
  file(MAKE_DIRECTORY "${patch}")
  if(GAMES)
    file(COPY_FILE "${GAMES}/${release}/starcraft.exe" "${patch}/starcraft.exe")
  else()
    file(WRITE "${patch}/starcraft.exe"
         "Kovrane demo: placeholder for starcraft.exe of release ${release}\n")
  endif()
  file(WRITE "${patch}/staredit.exe"
       "Kovrane demo: placeholder for staredit.exe of release ${release}\n")
  # The same file under either name in every release, as on the game's disc: the switch
  # renames the one the folder holds, so its bytes must not depend on the release.
  kovrane_demo_data_file(${release} data)
  file(WRITE "${patch}/${data}" "Kovrane demo: placeholder for the Brood War data file\n")

  file(WRITE "${TREE}/info/${release}/patch.htm"
"<html>
<head><title>StarCraft ${release}</title></head>
<body>
<h2>StarCraft ${release}</h2>
<p>This is a demo page: Kovrane was built with its demo volume, which holds stand-ins for the
game's files of release ${release}, not the files themselves.</p>
<p>To switch between the real releases, pack their files into a volume with kovrane-pack and
append it to the program.</p>
</body>
</html>
")
endforeach()

file(MAKE_DIRECTORY "${TREE}/lpk")
string(REPLACE "|" ";" lpks "${LPKS}")
foreach(lpk ${lpks})
  get_filename_component(name "${lpk}" NAME)
  file(COPY_FILE "${lpk}" "${TREE}/lpk/${name}")
endforeach()
