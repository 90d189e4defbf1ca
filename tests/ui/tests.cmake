# The interface's tests: its unit tests (Vitest, in ui/) and the browser tests of tests/ui/e2e,
# which drive chromium against the program started headless. Both need node and the packages
# that scripts/bootstrap installs from ui/package-lock.json. They run in the plain build only:
# under a sanitizer the program is several times slower and the page's timings stop meaning much.
find_program(QM_NODE node)
if(QM_NODE AND EXISTS ${CMAKE_SOURCE_DIR}/ui/node_modules/.bin/vitest AND NOT QM_SANITIZE AND NOT QM_TSAN)
  add_test(NAME UI.Unit COMMAND ${CMAKE_SOURCE_DIR}/ui/node_modules/.bin/vitest run
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
  add_test(NAME UI.Browser
           COMMAND ${QM_NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/ui/e2e/)
  # The C++ tests are declared before these, and without timings from an earlier run CTest
  # starts tests in that order: the browser tests, one file after another for minutes, would
  # start last and run on alone at the end. Their costs put both first. Vitest keeps a worker
  # on every core it is given, so it takes two slots and runs by itself before the browser
  # tests start, which then never share the cores with it.
  set_tests_properties(UI.Unit PROPERTIES TIMEOUT 300 LABELS ui PROCESSORS 2 COST 2000)
  set_tests_properties(UI.Browser PROPERTIES TIMEOUT 900 LABELS ui COST 1000
    ENVIRONMENT "QUILLMERE_PROGRAM=$<TARGET_FILE:quillmere>;QUILLMERE_UI_ARTEFACTS=${CMAKE_BINARY_DIR}/ui-e2e")
endif()
