# The interface's own tests run the same program as this suite.
include(${CMAKE_SOURCE_DIR}/tests/ui/tests.cmake)
