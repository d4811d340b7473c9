# Runs the extraseg tool on the bundled scene for the demo target:
#   cmake -DTOOL=... -DSCENE=... -DOVERLAY=... -DROWS=... -P run_demo.cmake
execute_process(
  COMMAND ${TOOL} --overlay ${OVERLAY} ${SCENE}
  OUTPUT_FILE ${ROWS}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "extraseg failed on ${SCENE} (exit status ${status})")
endif()
file(STRINGS ${ROWS} rows LIMIT_COUNT 4)
list(JOIN rows "\n  " first)
message("First rows:\n  ${first}\n  ...")
message("Wrote the overlay to ${OVERLAY}")
message("Wrote one row per path to ${ROWS}")
