# Runs a copy of the demo program alone in a folder of its own, once per way it cannot start: it
# must end with a failure status after one message under "Brindlemoor cannot start" that names
# the cause, leading with the first words given.
cmake_policy(SET CMP0007 NEW)
set(ENV{SDL_VIDEODRIVER} offscreen)
set(ENV{SDL_AUDIODRIVER} dummy)
# Without a display its message cannot wait in a box for an answer: it goes to standard error.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
get_filename_component(name ${PROGRAM} NAME)

# Each case: its name, the settings file written beside the program ("none" for no file), what
# Mesa is told to offer, and the words the message must hold (";"-separated, as "|" here), the
# first of which it starts with: what the user can do, or what is wrong where that says it.
set(window "windowWidth = 320\nwindowHeight = 240\nPixelShaderModel = \"3_0\"\n")
set(cases
    "no_settings|none||Error reading config file : |settings file scene_view_config.lua is missing"
    "size_out_of_range|windowWidth = 0\n||Error reading config file : windowWidth = 0 |from 16 to 16384 pixels"
    "old_opengl|${window}|3.3|Start the program where OpenGL 4.5 (core profile) is offered|LIBGL_ALWAYS_SOFTWARE=1|needs OpenGL 4.5|offers OpenGL 3.3|(Unable to create D3D interface !)")
set(caption "[Brindlemoor cannot start] ")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(POP_FRONT fields case_name settings gl_version)
  set(folder ${WORK_DIR}/${case_name})
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  file(COPY ${PROGRAM} DESTINATION ${folder})
  if(NOT settings STREQUAL "none")
    file(WRITE ${folder}/scene_view_config.lua "${settings}")
  endif()
  if(gl_version)
    set(ENV{MESA_GL_VERSION_OVERRIDE} ${gl_version})
  else()
    unset(ENV{MESA_GL_VERSION_OVERRIDE})
  endif()
  execute_process(COMMAND ${folder}/${name} WORKING_DIRECTORY ${folder}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
  if(status MATCHES "timeout")
    message(FATAL_ERROR "${case_name}: the program did not end within 120 s:\n${errors}")
  endif()
  if(status EQUAL 0)
    message(FATAL_ERROR "${case_name}: the program ended with status 0 although it could not start")
  endif()
  # A message shown without a box is one "[caption]" line, its text's own lines after it. Texts
  # may hold ";", which would split a CMake list.
  string(REPLACE ";" "," printed "${errors}")
  string(REGEX MATCHALL "(^|\n)\\[[^]\n]*\\] " shown "${printed}")
  list(LENGTH shown count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${case_name}: ${count} messages where one belongs:\n${errors}")
  endif()
  string(FIND "${printed}" "${caption}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${case_name}: no message under \"${caption}\":\n${errors}")
  endif()
  string(LENGTH "${caption}" caption_length)
  math(EXPR start "${start} + ${caption_length}")
  string(SUBSTRING "${printed}" ${start} -1 message_text)
  list(GET fields 0 first_words)
  string(FIND "${message_text}" "${first_words}" found)
  if(NOT found EQUAL 0)
    message(FATAL_ERROR "${case_name}: the message does not start with \"${first_words}\":\n${errors}")
  endif()
  foreach(words IN LISTS fields)
    string(FIND "${message_text}" "${words}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${case_name}: the message does not say \"${words}\":\n${errors}")
    endif()
  endforeach()
endforeach()
