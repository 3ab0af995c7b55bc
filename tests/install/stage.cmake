# Configures, builds and installs a separate tree whose catalog directory
# lies inside its own install prefix, so that the installed programs find
# the catalogs they were built for.
#   cmake -DSOURCE_DIR=... -DSTAGE_DIR=... -DGENERATOR=... -DCC=... -DCXX=...
#         -DJOBS=n -P stage.cmake
set(build ${STAGE_DIR}/build)
set(prefix ${STAGE_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}")
  endif()
endfunction()

# The build tree is kept between runs, so that a later run only rebuilds
# what changed; the prefix is made anew.
file(REMOVE_RECURSE ${prefix})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_TESTS=OFF
    -DVELK_LOCALEDIR=${prefix}/share/locale)
run(${CMAKE_COMMAND} --build ${build} --parallel ${JOBS})
run(${CMAKE_COMMAND} --install ${build} --prefix ${prefix})
