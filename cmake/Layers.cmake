# installer_layer_includes (<target> <folder>...)
#
# Gives <target> an include folder of its own in the build tree, holding a link to each of the
# repository's <folder>s. It is public: <target> and whatever links it include "<folder>/<file>",
# and nothing else of the repository, whose root is on no include path. So a layer sees only its
# own folder and those of the layers it links: an include against the layers finds no file.
function (installer_layer_includes target)
    set (folder "${CMAKE_BINARY_DIR}/layers/${target}")
    file (MAKE_DIRECTORY "${folder}")

    foreach (name IN LISTS ARGN)
        set (source "${PROJECT_SOURCE_DIR}/${name}")
        set (link "${folder}/${name}")

        if (NOT IS_DIRECTORY "${source}")
            message (FATAL_ERROR "installer_layer_includes: no folder ${source}")
        endif()

        # A build tree reused for a source tree that moved keeps no link into the old one.
        if (IS_SYMLINK "${link}")
            file (READ_SYMLINK "${link}" current)

            if (NOT current STREQUAL source)
                file (REMOVE "${link}")
            endif()
        endif()

        if (NOT IS_SYMLINK "${link}")
            file (CREATE_LINK "${source}" "${link}" SYMBOLIC)
        endif()
    endforeach()

    get_target_property (type ${target} TYPE)

    if (type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories (${target} INTERFACE "${folder}")
    else()
        target_include_directories (${target} PUBLIC "${folder}")
    endif()
endfunction()

# Our own code compiles with JUCE's recommended warnings, with -Wconversion added where GCC's set
# lacks it (Clang's has it). Only our targets link this, never the JUCE library, whose headers are
# system headers to them, so that the warnings are about our code.
add_library (installer_warnings INTERFACE)
target_link_libraries (installer_warnings INTERFACE juce::juce_recommended_warning_flags)

if (CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options (installer_warnings INTERFACE -Wconversion)
endif()
