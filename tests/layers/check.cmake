# Compiles each probe here as the layer its name begins with sees headers
# (the include directories in LAYERS_DIR/<layer>.includes). A probe named
# *_refused.cpp must fail because the header it includes is not found; any
# other must compile, which shows the probes' set-up is sound.
#
#   cmake -DCXX=<compiler> -DLAYERS_DIR=<dir> -DPROBES_DIR=<dir> -P check.cmake
file(GLOB probes ${PROBES_DIR}/*.cpp)
set(faults "")
foreach(probe ${probes})
  get_filename_component(name ${probe} NAME_WE)
  string(REGEX MATCH "^[a-z]+" layer ${name})
  file(STRINGS ${LAYERS_DIR}/tavlen_${layer}.includes dirs)
  set(flags "")
  foreach(dir ${dirs})
    list(APPEND flags -I${dir})
  endforeach()
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags} ${probe}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(name MATCHES "_refused$")
    file(STRINGS ${probe} include REGEX "^#include \"")
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${include}")
    if(status EQUAL 0)
      string(APPEND faults "${name}: ${header} was found by the ${layer} layer\n")
    elseif(NOT out MATCHES "${header}")
      string(APPEND faults "${name}: failed, but not for want of ${header}:\n${out}\n")
    else()
      message(STATUS "${name}: ${header} not found, as it must not be")
    endif()
  elseif(NOT status EQUAL 0)
    string(APPEND faults "${name}: does not compile as the ${layer} layer:\n${out}\n")
  else()
    message(STATUS "${name}: compiles")
  endif()
endforeach()
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "${faults}")
endif()
