# installer_add_brand_mark (<target> <outline-file>)
#
# Compiles the brand-mark outline (a JUCE path string on one line) into <target> as the string
# constant brandMarkOutline. Editing the outline re-runs CMake, which rewrites the constant.

function (installer_add_brand_mark target outline)
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${outline}")
    file (READ "${outline}" text)

    # Anything but the path format's letters, digits, points, minus signs and spaces would break the literal.
    if (NOT text MATCHES "^[a-z0-9. -]+$")
        message (FATAL_ERROR "${outline} is not a one-line path string")
    endif()

    set (source "${CMAKE_CURRENT_BINARY_DIR}/BrandMarkOutline.cpp")
    file (CONFIGURE OUTPUT "${source}"
          CONTENT "// Generated from ${outline}; do not edit.\nextern const char brandMarkOutline[];\nconst char brandMarkOutline[] = \"${text}\";\n" @ONLY)
    target_sources (${target} PRIVATE "${source}")
endfunction()
