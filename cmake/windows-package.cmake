# The Windows installer and the portable zip, made on the build machine:
#   korvalin_installer  korvalin-<version>-setup.exe (NSIS, 64-bit, Unicode)
#   korvalin_portable   korvalin-<version>-portable.zip (korvalin.exe, the portable
#                       marker and the guides, in a folder of their own)
# Both take korvalin.exe as it was built; the version is the project's.
if(NOT TARGET korvalin)
  return()
endif()

set(_pkg ${PROJECT_BINARY_DIR}/package)
set(_docs ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/service.md)
set(_marker ${PROJECT_SOURCE_DIR}/resources/windows/korvalin-portable.txt)

find_program(KV_MAKENSIS makensis)
if(KV_MAKENSIS)
  set(KV_INSTALLER ${PROJECT_BINARY_DIR}/korvalin-${PROJECT_VERSION}-setup.exe)
  # The installer shows the program's own icon when the build made one.
  set(KV_INSTALLER_ICON ${PROJECT_BINARY_DIR}/src/app/windows/korvalin.ico)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/korvalin.nsi.in ${_pkg}/korvalin.nsi @ONLY)
  add_custom_command(OUTPUT ${KV_INSTALLER}
    COMMAND ${KV_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DEXE=$<TARGET_FILE:korvalin> -DOUTFILE=${KV_INSTALLER}
            ${_pkg}/korvalin.nsi
    DEPENDS korvalin ${_pkg}/korvalin.nsi ${_docs}
    COMMENT "Making the installer korvalin-${PROJECT_VERSION}-setup.exe" VERBATIM)
  add_custom_target(korvalin_installer DEPENDS ${KV_INSTALLER})
endif()

set(_dir korvalin-${PROJECT_VERSION})
set(KV_PORTABLE ${PROJECT_BINARY_DIR}/korvalin-${PROJECT_VERSION}-portable.zip)
add_custom_command(OUTPUT ${KV_PORTABLE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_pkg}/${_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg}/${_dir}/docs
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:korvalin> ${_marker} ${PROJECT_SOURCE_DIR}/README.md ${_pkg}/${_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/service.md ${_pkg}/${_dir}/docs
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KV_PORTABLE}
  COMMAND ${CMAKE_COMMAND} -E chdir ${_pkg} ${CMAKE_COMMAND} -E tar cf ${KV_PORTABLE} --format=zip ${_dir}
  DEPENDS korvalin ${_marker} ${_docs}
  COMMENT "Making korvalin-${PROJECT_VERSION}-portable.zip" VERBATIM)
add_custom_target(korvalin_portable DEPENDS ${KV_PORTABLE})
