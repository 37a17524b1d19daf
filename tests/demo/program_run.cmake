# Runs the demo program headless in an empty folder: no "qarvel.scn" there.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{SDL_AUDIODRIVER} dummy)
execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
if(status EQUAL 0)
  message(FATAL_ERROR "the program ended with status 0 without its scene")
endif()
if(NOT errors MATCHES "Error" OR NOT errors MATCHES "qarvel.scn")
  message(FATAL_ERROR "no error naming the scene file:\n${errors}")
endif()
