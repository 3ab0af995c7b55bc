# Builds and installs a separate tree the way a user does, with
# `make install PREFIX=...': the programs then look for their catalogs in
# that prefix, where the install put them.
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
# what changed; the prefix is made anew. The make that runs the tests may
# have left its own settings in the environment; the staged make gets none
# of them.
file(REMOVE_RECURSE ${prefix})
run(${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
    --unset=DESTDIR CMAKE_GENERATOR=${GENERATOR}
    make -C ${SOURCE_DIR} install BUILD=${build} PREFIX=${prefix} JOBS=${JOBS}
    "CMAKE_FLAGS=-DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_TESTS=OFF")
