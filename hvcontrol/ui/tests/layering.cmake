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
foreach(layer access ui windows service)
  file(GLOB_RECURSE units RELATIVE ${HVCONTROL} ${HVCONTROL}/${layer}/*.h ${HVCONTROL}/${layer}/*.cpp)
  foreach(unit ${units})
    file(STRINGS ${HVCONTROL}/${unit} includes REGEX "^#include \"(${forbidden_${layer}})")
    foreach(line ${includes})
      string(APPEND faults "\n  ${unit}: ${line}")
    endforeach()
  endforeach()
endforeach()
file(GLOB units RELATIVE ${HVCONTROL} ${HVCONTROL}/frame/*.h ${HVCONTROL}/frame/*.cpp)
list(FILTER units EXCLUDE REGEX "^frame/(winmain\\.cpp|forms\\.cpp|ovrahvm[a-z]*\\.(h|cpp))$")
foreach(unit ${units})
  file(STRINGS ${HVCONTROL}/${unit} includes REGEX "^#include \"(frame/)?ovrahvm\\.h\"")
  foreach(line ${includes})
    string(APPEND faults "\n  ${unit}: ${line} (reach the main window through MainWindowPort)")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes against the layering (access <- ui <- windows, service <- frame; "
                      "the frame's dialogs never include the main window):${faults}")
endif()
