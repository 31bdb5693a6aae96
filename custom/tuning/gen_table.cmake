# Generates the header of one built-in table: runs tunegen on the sensor's (tuning, calibration) pair
# in a folder of its own and keeps the header of the wanted set under the table's name. tunegen exits
# 0 whatever happens, so its outputs decide: a header that is missing or older than its inputs fails
# the build with a message naming the JSON file.
#
# cmake -DTUNEGEN=<tool> -DTUNING_FILE=<.tun> -DCALIBRATION_FILE=<.cal> -DKIND=tuning|calibration
#       -DWORK_DIR=<folder> -DOUTPUT=<header> -P gen_table.cmake
foreach(var TUNEGEN TUNING_FILE CALIBRATION_FILE KIND WORK_DIR OUTPUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "gen_table.cmake: ${var} is not set")
  endif()
endforeach()

if(KIND STREQUAL "tuning")
  set(header tune_header.h)
  set(json ${TUNING_FILE})
elseif(KIND STREQUAL "calibration")
  set(header calibration_header.h)
  set(json ${CALIBRATION_FILE})
else()
  message(FATAL_ERROR "gen_table.cmake: KIND must be tuning or calibration, not '${KIND}'")
endif()

# A header left from an earlier run must never pass for this run's output.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${TUNEGEN} ${TUNING_FILE} ${CALIBRATION_FILE}
                WORKING_DIRECTORY ${WORK_DIR}
                OUTPUT_VARIABLE tunegen_out ERROR_VARIABLE tunegen_err RESULT_VARIABLE tunegen_rc)

set(generated ${WORK_DIR}/${header})
if(NOT EXISTS ${generated})
  message(FATAL_ERROR "Built-in table: tunegen could not convert ${json} (no ${header}); fix that JSON file.\n"
                      "tunegen said:\n${tunegen_out}${tunegen_err}")
endif()
if(NOT "${generated}" IS_NEWER_THAN "${json}")
  message(FATAL_ERROR "Built-in table: ${header} is older than ${json}; tunegen did not convert it.\n"
                      "tunegen said:\n${tunegen_out}${tunegen_err}")
endif()
file(COPY_FILE ${generated} ${OUTPUT} ONLY_IF_DIFFERENT)
