# The environment every test runs with: a home of the build tree's own, so
# that what the programs under test write into the user's profile (a desktop
# entry, the URL handler in mimeapps.list, WebKit's and GTK's caches, a Java
# preferences folder) lands in <build>/test-home instead. The runtime folder
# has mode 0700, as the XDG rules want. A test that needs folders of its own
# still sets them for the processes it starts.
set(ORVALIS_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
foreach(dir home data config cache state)
  file(MAKE_DIRECTORY ${ORVALIS_TEST_HOME}/${dir})
endforeach()
file(MAKE_DIRECTORY ${ORVALIS_TEST_HOME}/runtime)
file(CHMOD ${ORVALIS_TEST_HOME}/runtime PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ORVALIS_TEST_ENVIRONMENT
    LANG=C LC_ALL=C HOME=${ORVALIS_TEST_HOME}/home XDG_DATA_HOME=${ORVALIS_TEST_HOME}/data
    XDG_CONFIG_HOME=${ORVALIS_TEST_HOME}/config XDG_CACHE_HOME=${ORVALIS_TEST_HOME}/cache
    XDG_STATE_HOME=${ORVALIS_TEST_HOME}/state XDG_RUNTIME_DIR=${ORVALIS_TEST_HOME}/runtime)
