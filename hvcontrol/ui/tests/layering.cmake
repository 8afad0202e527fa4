# The one-way layering of ovradesk: access <- ui <- windows, service <- frame. Fails when a unit includes a
# header of a layer above it or beside it (windows and service never include each other), or when a unit of
# the frame other than start-up (winmain, forms) and the main window's own files includes the main window:
# the frame's dialogs reach it through its port, so that the main window depends on them and not the reverse.
# Run as: cmake -DHVCONTROL=<hvcontrol folder> -P layering.cmake
set(forbidden_access "ui/|windows/|service/|frame/")
set(forbidden_ui "windows/|service/|frame/")
set(forbidden_windows "service/|frame/")
set(forbidden_service "windows/|frame/")
set(faults "")
# Appends to faults each include of the units that names a header matching pattern.
function(check_includes units pattern)
  foreach(unit ${units})
    file(STRINGS ${HVCONTROL}/${unit} includes REGEX "^#include \"(${pattern})")
    foreach(line ${includes})
      string(APPEND faults "\n  ${unit}: ${line}")
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()
foreach(layer access ui windows service)
  file(GLOB_RECURSE units RELATIVE ${HVCONTROL} ${HVCONTROL}/${layer}/*.h ${HVCONTROL}/${layer}/*.cpp)
  check_includes("${units}" "${forbidden_${layer}}")
endforeach()
# The frame's dialogs reach the main window through MainWindowPort.
file(GLOB units RELATIVE ${HVCONTROL} ${HVCONTROL}/frame/*.h ${HVCONTROL}/frame/*.cpp)
list(FILTER units EXCLUDE REGEX "^frame/(winmain\\.cpp|forms\\.cpp|ovrahvm[a-z]*\\.(h|cpp))$")
check_includes("${units}" "(frame/)?ovrahvm[.]h\"")
if(faults)
  message(FATAL_ERROR "includes against the layering (access <- ui <- windows, service <- frame; "
                      "no dialog of the frame includes the main window):${faults}")
endif()
