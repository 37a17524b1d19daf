# Runs a copy of the demo program alone in an empty folder: without its settings it cannot start.
# It must say so under "Error" and end with a failure status.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(COPY ${PROGRAM} DESTINATION ${WORK_DIR})
get_filename_component(name ${PROGRAM} NAME)
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{SDL_AUDIODRIVER} dummy)
# Without a display its message cannot wait in a box for an answer: it goes to standard error.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
execute_process(COMMAND ${WORK_DIR}/${name} WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
if(status MATCHES "timeout")
  message(FATAL_ERROR "the program did not end within 120 s:\n${errors}")
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "the program ended with status 0 although it could not start")
endif()
if(NOT errors MATCHES "\\[Error\\] Init error")
  message(FATAL_ERROR "no \"Init error\" under \"Error\":\n${errors}")
endif()
