# Refuses an include that goes against the layering of the rooms of src/:
# every quoted include of the files in DIR (a room) must name a header of
# its own room (by its room's folder or by a bare name) or of one of the
# rooms in ALLOWED (separated by commas), the rooms below it. Writes STAMP when every include is
# allowed; otherwise prints each refused include and fails.
#
#   cmake -DROOM=io -DDIR=src/io -DALLOWED=model,platform,verify [-DSTAMP=file] -P check_room_includes.cmake
cmake_minimum_required(VERSION 3.20)

string(REPLACE "," ";" ALLOWED "${ALLOWED}")

file(GLOB files ${DIR}/*.h ${DIR}/*.cpp)
list(SORT files)
set(rooms ${ROOM} ${ALLOWED})
string(REPLACE ";" ", " rooms "${rooms}")
set(refused 0)
foreach(file ${files})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(header MATCHES "^([^/]+)/")
      set(room ${CMAKE_MATCH_1})
      if(NOT room STREQUAL ROOM AND NOT room IN_LIST ALLOWED)
        message(NOTICE "${file}: includes \"${header}\": a file of ${ROOM} includes headers of ${rooms} only")
        math(EXPR refused "${refused} + 1")
      endif()
    endif()
  endforeach()
endforeach()

if(refused GREATER 0)
  message(FATAL_ERROR "${DIR}: includes against the layering of the rooms (above)")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
