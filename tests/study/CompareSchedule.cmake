# Runs `tavi-cli schedule FIRST LAST` and the Python reference over the same days and fails on
# any byte of difference, naming the first line that differs.
foreach(var CLI PYTHON REFERENCE OUT_DIR FIRST LAST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CompareSchedule.cmake needs -D${var}=...")
  endif()
endforeach()

set(cli_out ${OUT_DIR}/schedule-cli.txt)
set(reference_out ${OUT_DIR}/schedule-reference.txt)

execute_process(COMMAND ${CLI} schedule ${FIRST} ${LAST}
  OUTPUT_FILE ${cli_out} RESULT_VARIABLE cli_rc)
if(NOT cli_rc EQUAL 0)
  message(FATAL_ERROR "tavi-cli schedule ${FIRST} ${LAST} exited with ${cli_rc}")
endif()
execute_process(COMMAND ${PYTHON} ${REFERENCE} ${FIRST} ${LAST}
  OUTPUT_FILE ${reference_out} RESULT_VARIABLE reference_rc)
if(NOT reference_rc EQUAL 0)
  message(FATAL_ERROR "schedule_reference.py exited with ${reference_rc}")
endif()

file(SIZE ${cli_out} cli_size)
if(cli_size EQUAL 0)
  message(FATAL_ERROR "tavi-cli printed nothing")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${cli_out} ${reference_out}
  RESULT_VARIABLE differ)
if(differ)
  file(STRINGS ${cli_out} cli_lines)
  file(STRINGS ${reference_out} reference_lines)
  list(LENGTH cli_lines cli_count)
  list(LENGTH reference_lines reference_count)
  set(index 0)
  foreach(cli_line IN LISTS cli_lines)
    if(index GREATER_EQUAL reference_count)
      break()
    endif()
    list(GET reference_lines ${index} reference_line)
    if(NOT cli_line STREQUAL reference_line)
      message(FATAL_ERROR "first difference at line ${index}:\n"
        "  tavi-cli:  ${cli_line}\n  reference: ${reference_line}")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  message(FATAL_ERROR "outputs differ (${cli_count} lines from tavi-cli, ${reference_count} "
    "from the reference); see ${cli_out} and ${reference_out}")
endif()
message(STATUS "tavi-cli and the reference agree on days ${FIRST} to ${LAST} (${cli_size} bytes)")
