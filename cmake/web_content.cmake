# The web content file "gui.gwy" beside the program, filled by the program's own import
# ("--build-web") from web/. The files are staged as the build folder of a home of its own
# ("<home>/builds/gui.gwy"), so the build never reads or writes the real home.
file(GLOB_RECURSE GWY_WEB_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)
set(GWY_WEB_HOME ${CMAKE_BINARY_DIR}/web-home)
set(GWY_WEB_STAGE ${GWY_WEB_HOME}/builds/gui.gwy)
set(GWY_WEB_CONTENT ${CMAKE_BINARY_DIR}/gui.gwy)
add_custom_command(
  OUTPUT ${GWY_WEB_CONTENT}
  # A fresh copy: files removed from web/ leave the content too.
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${GWY_WEB_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/web ${GWY_WEB_STAGE}
  COMMAND ${CMAKE_COMMAND} -E env HOME=${GWY_WEB_HOME} $<TARGET_FILE:rezezez_program> --build-web
  # An unchanged import leaves the file as it was; mark it built.
  COMMAND ${CMAKE_COMMAND} -E touch ${GWY_WEB_CONTENT}
  DEPENDS rezezez_program ${GWY_WEB_FILES}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Building the web content gui.gwy from web/"
  VERBATIM)
add_custom_target(web_content ALL DEPENDS ${GWY_WEB_CONTENT})
