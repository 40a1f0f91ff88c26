# Runs the build's layer check on a tree of one source file with one
# include, and fails unless the check answers as expected.
#   cmake -DWORK=<empty folder> -DSOURCE=<path in the tree> -DHEADER=<included path>
#         -DEXPECT=refused|accepted -DCHECK=<CheckLayers.cmake> -P CheckOneInclude.cmake

file(REMOVE_RECURSE "${WORK}")
file(WRITE "${WORK}/${SOURCE}" "#include \"${HEADER}\"\n")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DROOT=${WORK}" -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "refused")
  if(result EQUAL 0)
    message(FATAL_ERROR "${SOURCE} including ${HEADER} passed the layer check")
  endif()
  string(FIND "${output}" "${SOURCE}: ${HEADER}" named)
  if(named EQUAL -1)
    message(FATAL_ERROR "the refusal does not name ${SOURCE}: ${HEADER}:\n${output}")
  endif()
elseif(NOT result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} including ${HEADER} was refused:\n${output}")
endif()
