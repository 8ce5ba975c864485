# The interface: built by Vite into frontend/dist, which the program embeds.
set(FRONTEND_DIR "${CMAKE_SOURCE_DIR}/frontend")
set(FRONTEND_STAMP "${CMAKE_BINARY_DIR}/frontend.stamp")
file(GLOB_RECURSE FRONTEND_SOURCES CONFIGURE_DEPENDS
  "${FRONTEND_DIR}/src/*" "${FRONTEND_DIR}/public/*")
find_program(NPM npm REQUIRED)
add_custom_command(
  OUTPUT "${FRONTEND_STAMP}"
  COMMAND ${CMAKE_COMMAND} -E env "npm_config_update_notifier=false" ${NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch "${FRONTEND_STAMP}"
  WORKING_DIRECTORY "${FRONTEND_DIR}"
  DEPENDS ${FRONTEND_SOURCES} "${FRONTEND_DIR}/index.html" "${FRONTEND_DIR}/package.json"
          "${FRONTEND_DIR}/vite.config.ts"
  COMMENT "Building the interface"
  VERBATIM)
add_custom_target(frontend DEPENDS "${FRONTEND_STAMP}")
