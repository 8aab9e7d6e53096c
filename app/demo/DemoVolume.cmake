# The demo volume (included by app/CMakeLists.txt): the releases' folders with stand-ins for
# the game's files, their notes pages and the application's language packs, written as a tree into
# demo/tree under the binary folder and packed into ${CMAKE_CURRENT_BINARY_DIR}/demo.vol by
# kovrane-pack. The target demo_volume builds both; KOVRANE_DEMO_TREE and KOVRANE_DEMO_VOLUME
# name them.
#
# Every release's starcraft.exe is a small Windows program (demogame.cpp) when the mingw-w64
# cross compiler is found (set KOVRANE_MINGW_CXX to empty for placeholders), else a few bytes
# naming the release.
include(${CMAKE_CURRENT_LIST_DIR}/releases.cmake)

find_program(KOVRANE_MINGW_CXX x86_64-w64-mingw32-g++
             DOC "Cross compiler of the demo game (empty: placeholder files)")

set(KOVRANE_DEMO_TREE ${CMAKE_CURRENT_BINARY_DIR}/demo/tree)
set(KOVRANE_DEMO_VOLUME ${CMAKE_CURRENT_BINARY_DIR}/demo.vol)
set(demo_lpks)
foreach(pack ${KOVRANE_LANG_PACKS})
  list(APPEND demo_lpks ${CMAKE_CURRENT_BINARY_DIR}/lpk/${pack}.lpk)
endforeach()
# One argument for the script: the packs' paths joined by "|".
string(JOIN "|" demo_lpk_arg ${demo_lpks})
set(demo_script ${CMAKE_CURRENT_LIST_DIR}/make_demo_tree.cmake)

set(demo_games_dir)
set(demo_games)
if(KOVRANE_MINGW_CXX)
  set(KOVRANE_DEMO_GAMES ON)
  set(demo_games_dir ${CMAKE_CURRENT_BINARY_DIR}/demo/games)
  set(demo_source ${CMAKE_CURRENT_LIST_DIR}/demogame.cpp)
  foreach(release ${KOVRANE_DEMO_RELEASES})
    set(game ${demo_games_dir}/${release}/starcraft.exe)
    # No time stamp in the image, so the same release always gives the same bytes.
    add_custom_command(OUTPUT ${game}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${demo_games_dir}/${release}
      COMMAND ${KOVRANE_MINGW_CXX} -Os -s -static -mwindows -Wall -Wextra -Werror
              -Wl,--no-insert-timestamp -DKOVRANE_DEMO_RELEASE=${release}
              ${demo_source} -o ${game}
      DEPENDS ${demo_source}
      COMMENT "Building the demo game of release ${release}"
      VERBATIM)
    list(APPEND demo_games ${game})
  endforeach()
else()
  set(KOVRANE_DEMO_GAMES OFF)
  message(STATUS "x86_64-w64-mingw32-g++ not found: the demo volume holds placeholder games")
endif()

add_custom_command(OUTPUT ${KOVRANE_DEMO_VOLUME}
  COMMAND ${CMAKE_COMMAND} -DTREE=${KOVRANE_DEMO_TREE} "-DLPKS=${demo_lpk_arg}"
          -DGAMES=${demo_games_dir} -P ${demo_script}
  COMMAND $<TARGET_FILE:kovrane-pack> ${KOVRANE_DEMO_TREE} ${KOVRANE_DEMO_VOLUME}
  DEPENDS ${demo_script} ${CMAKE_CURRENT_LIST_DIR}/releases.cmake ${demo_lpks} ${demo_games}
          kovrane-pack
  COMMENT "Packing the demo volume"
  VERBATIM)
add_custom_target(demo_volume DEPENDS ${KOVRANE_DEMO_VOLUME})
