# Fails unless the dynamic symbol table of LIBRARY defines exactly the
# public operations.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(expected EndExtraSeg ExtractSegments InitChainCodeTreeForCurves InitExtraSeg InitExtraSegSharingTrees
  ExtractSegmentsInParallel ExtractSegmentsUntil ExtraSegLastError ExtraSegLastErrorCode ExtraSegQuietErrors
  SharpenEdges SmoothImage EstimateNoise DefaultSegmentParams InitSegmentAssembly AddSegmentPath CollectSegmentPath AssembleSegments
  EndSegmentAssembly)
set(found "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]+ [TtWwDdBbRrVviu] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$")
      list(APPEND found "${name}")
    endif()
  endif()
endforeach()
list(SORT found)
foreach(name IN LISTS found)
  list(FIND expected "${name}" index)
  if(index EQUAL -1)
    message(FATAL_ERROR "unexpected exported symbol: ${name}\nall: ${found}")
  endif()
endforeach()
message(STATUS "exported: ${found}")
