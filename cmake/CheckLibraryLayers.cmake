# Checks the links between the program's libraries against the layers they belong to: what every area
# shares, the platform seam, then capture and backend, then settings on backend, then the windows and
# the program. Run by CTest as `cmake -DLINKS=<file> -P CheckLibraryLayers.cmake`; the file is written
# at configure time (src/CMakeLists.txt), one line per library: `name: dependency;dependency`.

cmake_minimum_required(VERSION 3.25)

# Every library and the libraries of ours it may link directly. A library missing here fails the check.
set(allowed_qm_core "")
set(allowed_qm_platform qm_core)
set(allowed_qm_platform_sim qm_core qm_platform)
set(allowed_qm_platform_linux qm_core qm_platform)
set(allowed_qm_capture qm_core qm_platform)
set(allowed_qm_backend qm_core qm_platform)
set(allowed_qm_settings qm_core qm_platform qm_backend)
set(allowed_qm_correction qm_core qm_platform qm_capture qm_backend qm_settings)
set(allowed_qm_settings_window qm_settings qm_correction)
set(allowed_qm_molt qm_core qm_platform qm_backend)
set(allowed_qm_molt_widgets qm_molt)
set(allowed_qm_app_updater qm_core qm_molt_widgets)
set(allowed_qm_app qm_core qm_platform qm_capture qm_correction qm_settings qm_settings_window qm_app_updater)

# Paths that must not exist, directly or through other libraries, whatever the table above says.
set(forbidden_paths
  "qm_backend -> qm_capture"
  "qm_backend -> qm_settings"
  "qm_settings -> qm_capture"
  "qm_capture -> qm_backend"
  "qm_capture -> qm_settings"
  "qm_platform -> qm_capture"
  "qm_platform -> qm_backend"
  "qm_platform -> qm_settings")

if(NOT EXISTS "${LINKS}")
  message(FATAL_ERROR "no link list at '${LINKS}'")
endif()
file(STRINGS "${LINKS}" lines)
set(libraries "")
set(failures "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([^:]+): ?(.*)$" _ "${line}")
  set(name "${CMAKE_MATCH_1}")
  set(links_${name} "${CMAKE_MATCH_2}")
  list(APPEND libraries ${name})
endforeach()
if(NOT libraries)
  message(FATAL_ERROR "the link list '${LINKS}' names no library")
endif()

foreach(name IN LISTS libraries)
  if(NOT DEFINED allowed_${name})
    list(APPEND failures "${name} is in no layer: add it to the table in CheckLibraryLayers.cmake")
    continue()
  endif()
  foreach(dependency IN LISTS links_${name})
    if(NOT dependency IN_LIST allowed_${name})
      list(APPEND failures "${name} links ${dependency}, which its layer may not use")
    endif()
  endforeach()
endforeach()

# Everything each library reaches through the links as they are.
foreach(name IN LISTS libraries)
  set(reached "")
  set(pending ${links_${name}})
  while(pending)
    list(POP_FRONT pending next)
    if(next IN_LIST reached)
      continue()
    endif()
    list(APPEND reached ${next})
    list(APPEND pending ${links_${next}})
  endwhile()
  set(reaches_${name} ${reached})
  if(name IN_LIST reached)
    list(APPEND failures "${name} reaches itself: the links form a cycle")
  endif()
endforeach()
foreach(path IN LISTS forbidden_paths)
  string(REGEX MATCH "^([^ ]+) -> ([^ ]+)$" _ "${path}")
  if(CMAKE_MATCH_2 IN_LIST reaches_${CMAKE_MATCH_1})
    list(APPEND failures "${CMAKE_MATCH_1} reaches ${CMAKE_MATCH_2}, which lies above it or beside it")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The libraries do not depend downwards only:\n  ${text}")
endif()
list(LENGTH libraries count)
message(STATUS "${count} libraries, every link downwards")
