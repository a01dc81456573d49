# Finds the JUCE framework: Debian's JUCE 7.0.5 package (INSTALLER_JUCE=system, the default on
# Linux) or JUCE 8.0.12 through FetchContent (INSTALLER_JUCE=fetch, the default elsewhere).
# FETCHCONTENT_SOURCE_DIR_JUCE points the fetch at a local copy, for machines without internet.
# Sets INSTALLER_JUCE_VERSION.

if (CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set (defaultJuce system)
else()
    set (defaultJuce fetch)
endif()

set (INSTALLER_JUCE "${defaultJuce}" CACHE STRING "Where JUCE comes from: system (an installed package) or fetch (8.0.12)")
set_property (CACHE INSTALLER_JUCE PROPERTY STRINGS system fetch)

if (INSTALLER_JUCE STREQUAL "system")
    # No version in the call: JUCE's package accepts only its exact version, so it is checked below.
    find_package (JUCE CONFIG REQUIRED)
    set (INSTALLER_JUCE_VERSION "${JUCE_VERSION}")
elseif (INSTALLER_JUCE STREQUAL "fetch")
    include (FetchContent)
    FetchContent_Declare (JUCE
                          GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
                          GIT_TAG 29396c22c93392d6738e021b83196283d6e4d850 # 8.0.12
                          GIT_SHALLOW FALSE)
    FetchContent_MakeAvailable (JUCE)

    # project() of JUCE sets its version in JUCE's own scope only.
    file (STRINGS "${juce_SOURCE_DIR}/CMakeLists.txt" versionLine REGEX "^project\\(JUCE VERSION [0-9.]+")
    string (REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" INSTALLER_JUCE_VERSION "${versionLine}")
else()
    message (FATAL_ERROR "INSTALLER_JUCE is '${INSTALLER_JUCE}'; use system or fetch")
endif()

if (NOT (INSTALLER_JUCE_VERSION VERSION_EQUAL 7.0.5
         OR (INSTALLER_JUCE_VERSION VERSION_GREATER_EQUAL 8.0 AND INSTALLER_JUCE_VERSION VERSION_LESS 9.0)))
    message (FATAL_ERROR "JUCE ${INSTALLER_JUCE_VERSION} found; the installer builds on JUCE 7.0.5 or 8.x")
endif()

message (STATUS "JUCE ${INSTALLER_JUCE_VERSION} (${INSTALLER_JUCE})")
