# The web content file "gui.gwy" beside the program, filled by the program's own import
# ("--build-web") from web/. The files are staged as the build folder of a home of its own
# ("<home>/builds/gui.gwy"), so the build never reads or writes the real home.
#
# Run as a script (cmake -DGWY_WEB_PROGRAM=... -DGWY_WEB_HOME=... -P web_content.cmake) it runs
# the import and keeps the program's start and stop lines to itself; they are shown only
# when the import failed.
if(CMAKE_SCRIPT_MODE_FILE)
  set(ENV{HOME} "${GWY_WEB_HOME}")
  execute_process(COMMAND "${GWY_WEB_PROGRAM}" --build-web
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${GWY_WEB_PROGRAM} --build-web failed (${result}):\n${output}")
  endif()
  return()
endif()

file(GLOB_RECURSE GWY_WEB_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)
set(GWY_WEB_HOME ${CMAKE_BINARY_DIR}/web-home)
set(GWY_WEB_STAGE ${GWY_WEB_HOME}/builds/gui.gwy)
set(GWY_WEB_CONTENT ${CMAKE_BINARY_DIR}/gui.gwy)
add_custom_command(
  OUTPUT ${GWY_WEB_CONTENT}
  # A fresh copy: files removed from web/ leave the content too.
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${GWY_WEB_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/web ${GWY_WEB_STAGE}
  COMMAND ${CMAKE_COMMAND} -DGWY_WEB_PROGRAM=$<TARGET_FILE:rezezez_program> -DGWY_WEB_HOME=${GWY_WEB_HOME}
    -P ${CMAKE_CURRENT_LIST_FILE}
  # An unchanged import leaves the file as it was; mark it built.
  COMMAND ${CMAKE_COMMAND} -E touch ${GWY_WEB_CONTENT}
  DEPENDS rezezez_program ${GWY_WEB_FILES} ${CMAKE_CURRENT_LIST_FILE}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Building the web content gui.gwy from web/"
  VERBATIM)
add_custom_target(web_content ALL DEPENDS ${GWY_WEB_CONTENT})
