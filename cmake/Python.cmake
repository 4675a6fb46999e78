# The Python interpreter of the build's generators and of the tests' tools is the interpreter
# itself, never a launcher in front of it. The python3 found first on PATH may be a version
# manager's shim (a shell script that starts its manager to choose a version at every start):
# each start then costs a shell and several processes, about 2.5 CPU-seconds on a virtual
# machine where a process start is dear, against 0.2 for the interpreter, and the suite
# starts Python hundreds of times (every unit-test shard's runner, the description checks,
# the scripts that patch fixtures). The interpreter names itself (sys.executable); the one
# chosen is kept in the cache, and Python3_EXECUTABLE given on the command line wins.
if(NOT DEFINED CACHE{Python3_EXECUTABLE})
  find_program(VEXA_PYTHON_ON_PATH NAMES python3 REQUIRED NO_CACHE)
  execute_process(COMMAND ${VEXA_PYTHON_ON_PATH} -c "import sys; print(sys.executable)"
    OUTPUT_VARIABLE vexa_python_itself OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE vexa_python_asked)
  if(NOT vexa_python_asked EQUAL 0 OR NOT IS_ABSOLUTE "${vexa_python_itself}")
    set(vexa_python_itself ${VEXA_PYTHON_ON_PATH})
  endif()
  set(Python3_EXECUTABLE ${vexa_python_itself} CACHE FILEPATH "The Python interpreter the build and the tests start")
endif()
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
