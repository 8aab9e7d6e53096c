# The releases the demo volume holds, in the order the volume lists them, and the name each
# gives the one file that takes either name: the older releases call it "Install.exe", 1.15.3
# and later "BroodWar.mpq" (the switch renames it by the same rule).
set(KOVRANE_DEMO_RELEASES
  1.08b 1.09 1.10 1.11b 1.12b 1.13d 1.13e 1.13f 1.14 1.15 1.15.3 1.16.0 1.16.1)

# kovrane_demo_data_file(<release> <out-var>): "BroodWar.mpq" when the release's minor number
# (field 1 at ".") is above 15, or is 15 with the third field exactly 3; else "Install.exe".
# A field's value is its leading decimal digits, 0 when it has none or is missing.
function(kovrane_demo_data_file release out)
  string(REPLACE "." ";" fields "${release}")
  set(numbers)
  foreach(i 1 2)
    set(value 0)
    list(LENGTH fields count)
    if(i LESS count)
      list(GET fields ${i} field)
      string(REGEX MATCH "^[0-9]+" digits "${field}")
      if(NOT digits STREQUAL "")
        math(EXPR value "${digits}")
      endif()
    endif()
    list(APPEND numbers ${value})
  endforeach()
  list(GET numbers 0 minor)
  list(GET numbers 1 third)
  if(minor GREATER 15 OR (minor EQUAL 15 AND third EQUAL 3))
    set(${out} "BroodWar.mpq" PARENT_SCOPE)
  else()
    set(${out} "Install.exe" PARENT_SCOPE)
  endif()
endfunction()
