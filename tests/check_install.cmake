# Installs the library as a static and as a shared library into scratch
# prefixes and, for each, builds and runs a host written in C only: found
# through the CMake package, and compiled by the C compiler with the flags of
# `pkg-config --cflags --libs` and of `pkg-config --cflags --libs --static`.
#
# The kind that BUILD_DIR holds is installed from there; the other kind is
# configured from PROJECT_DIR with only the library and built first.
#
#   cmake -DBUILD_DIR=... -DBUILD_SHARED=1|0 -DPROJECT_DIR=... -DSOURCE_DIR=...
#         -DWORK_DIR=... -DCONFIG=... -DC_COMPILER=... -DCXX_COMPILER=... -P check_install.cmake
cmake_minimum_required(VERSION 3.25)  # quoted arguments of if() are never variables
file(REMOVE_RECURSE ${WORK_DIR})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed:\n${out}")
  endif()
endfunction()

# Installs one kind (static or shared) into WORK_DIR/KIND/prefix.
function(install_kind kind shared)
  set(prefix ${WORK_DIR}/${kind}/prefix)
  if("${shared}" STREQUAL "${BUILD_SHARED}")
    set(build ${BUILD_DIR})
  else()
    set(build ${WORK_DIR}/${kind}/library)
    run("configuring the ${kind} library"
      ${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${build} -DCMAKE_BUILD_TYPE=${CONFIG}
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DBUILD_SHARED_LIBS=${shared}
        -DEXTRASEG_BUILD_TESTS=OFF -DEXTRASEG_BUILD_BENCHMARKS=OFF -DEXTRASEG_BUILD_EXAMPLES=OFF
        -DEXTRASEG_BUILD_TOOLS=OFF -DEXTRASEG_BUILD_PYTHON=OFF -DEXTRASEG_BUILD_FUZZERS=OFF)
    run("building the ${kind} library" ${CMAKE_COMMAND} --build ${build} --target extraseg --parallel 4)
  endif()
  run("installing the ${kind} library"
    ${CMAKE_COMMAND} --install ${build} --prefix ${prefix} --config ${CONFIG})
endfunction()

# Builds and runs the C host against the CMake package in PREFIX.
function(check_cmake_consumer kind)
  set(prefix ${WORK_DIR}/${kind}/prefix)
  set(build ${WORK_DIR}/${kind}/cmake_consumer)
  run("configuring the C host against the ${kind} package"
    ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_PREFIX_PATH=${prefix}
      -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_C_COMPILER=${C_COMPILER})
  run("linking the C host against the ${kind} package" ${CMAKE_COMMAND} --build ${build})
  run("the C host linked through the ${kind} CMake package" ${build}/consumer)
endfunction()

# Compiles the C host with the C compiler and the flags pkg-config gives
# both without and with --static, then runs it.
function(check_pkg_config_consumer kind)
  set(prefix ${WORK_DIR}/${kind}/prefix)
  file(GLOB_RECURSE pc_files ${prefix}/*/extraseg.pc)
  list(GET pc_files 0 pc_file)
  get_filename_component(pc_dir ${pc_file} DIRECTORY)
  get_filename_component(lib_dir ${pc_dir} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  foreach(mode IN ITEMS shared static)
    set(static_flag "")
    if(mode STREQUAL "static")
      set(static_flag --static)
    endif()
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ${static_flag} extraseg
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "pkg-config does not know the ${kind} extraseg")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(host ${WORK_DIR}/${kind}/pc_consumer_${mode})
    # The flags come after the source, as a C link with a static library needs.
    run("compiling the C host with `pkg-config --cflags --libs ${static_flag}` (${kind} library)"
      ${C_COMPILER} ${SOURCE_DIR}/consumer.c ${flags} -Wl,-rpath,${lib_dir} -o ${host})
    run("the C host linked with `pkg-config --libs ${static_flag}` (${kind} library)" ${host})
  endforeach()
endfunction()

find_program(PKG_CONFIG pkg-config)
foreach(shared IN ITEMS 0 1)
  if(shared)
    set(kind shared)
  else()
    set(kind static)
  endif()
  install_kind(${kind} ${shared})
  check_cmake_consumer(${kind})
  if(PKG_CONFIG)
    check_pkg_config_consumer(${kind})
  endif()
endforeach()
if(NOT PKG_CONFIG)
  message(STATUS "[SKIP] pkg-config not found: only the CMake packages were checked")
endif()
