# installer_copy_body_fonts (<result-var> <folder>)
#
# Copies DejaVu Sans 2.37 Book and Bold into <folder> as BodyRegular.ttf and BodyBold.ttf. The
# layout is tuned to these exact faces, so every platform embeds the same bytes: both files are
# checked against their SHA-256 and anything else stops the build instead of shifting every text.
#
# The files come from INSTALLER_FONT_DIR (on Linux, Debian's fonts-dejavu-core). Where that is
# empty they are taken from Debian's fonts-dejavu-core_2.37-6 package, downloaded once into the
# build tree and checked; INSTALLER_FONT_PACKAGE may name a local copy (a path or file:// URL) for
# machines without internet.

if (CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set (defaultFontDir "/usr/share/fonts/truetype/dejavu")
else()
    set (defaultFontDir "")
endif()

set (INSTALLER_FONT_DIR "${defaultFontDir}" CACHE PATH "Folder with DejaVuSans.ttf and DejaVuSans-Bold.ttf 2.37; empty to download them")
set (INSTALLER_FONT_PACKAGE "https://deb.debian.org/debian/pool/main/f/fonts-dejavu/fonts-dejavu-core_2.37-6_all.deb"
     CACHE STRING "Where to get fonts-dejavu-core_2.37-6_all.deb when INSTALLER_FONT_DIR is empty")

set (INSTALLER_FONT_PACKAGE_SHA256 "8892669e51aab4dc56682c8e39d8ddb7d70fad83c369344e1e240bf3ca22bb76")
set (INSTALLER_FONTS
     "DejaVuSans.ttf|BodyRegular.ttf|abdc775b21b1bc470d50c97e790d276f2054b7504e56e5bd3e64f48d68582322"
     "DejaVuSans-Bold.ttf|BodyBold.ttf|0d977336a6d5fba34eab8e3199eb218327161b5143749f802982c2bc34df0c96")

# Unpacks the two fonts from the Debian package into <folder>; a finished unpack is kept.
function (_installer_fetch_fonts folder)
    set (package "${CMAKE_BINARY_DIR}/_fonts/fonts-dejavu-core_2.37-6_all.deb")

    if (NOT EXISTS "${package}")
        set (source "${INSTALLER_FONT_PACKAGE}")

        if (NOT source MATCHES "^[a-z]+://")
            get_filename_component (source "${source}" ABSOLUTE)
            set (source "file://${source}")
        endif()

        message (STATUS "Downloading the body fonts: ${source}")
        file (DOWNLOAD "${source}" "${package}.part" EXPECTED_HASH SHA256=${INSTALLER_FONT_PACKAGE_SHA256} STATUS status)
        list (GET status 0 code)

        if (NOT code EQUAL 0)
            file (REMOVE "${package}.part")
            message (FATAL_ERROR "Could not get the body fonts from ${source}: ${status}\n"
                                 "Point INSTALLER_FONT_PACKAGE at a copy of fonts-dejavu-core_2.37-6_all.deb, "
                                 "or INSTALLER_FONT_DIR at a folder with DejaVu Sans 2.37.")
        endif()

        file (RENAME "${package}.part" "${package}")
    endif()

    # A .deb is an ar archive holding data.tar.xz; libarchive reads both.
    set (unpacked "${CMAKE_BINARY_DIR}/_fonts/unpacked")
    file (REMOVE_RECURSE "${unpacked}")
    file (ARCHIVE_EXTRACT INPUT "${package}" DESTINATION "${unpacked}/deb" PATTERNS "data.tar.*")
    file (GLOB data "${unpacked}/deb/data.tar.*")
    file (ARCHIVE_EXTRACT INPUT "${data}" DESTINATION "${unpacked}/data"
          PATTERNS "*/DejaVuSans.ttf" "*/DejaVuSans-Bold.ttf")

    foreach (name IN ITEMS DejaVuSans.ttf DejaVuSans-Bold.ttf)
        file (COPY_FILE "${unpacked}/data/usr/share/fonts/truetype/dejavu/${name}" "${folder}/${name}")
    endforeach()

    file (REMOVE_RECURSE "${unpacked}")
endfunction()

function (installer_copy_body_fonts resultVar folder)
    set (fontDir "${INSTALLER_FONT_DIR}")

    if (fontDir STREQUAL "")
        set (fontDir "${CMAKE_BINARY_DIR}/_fonts")

        if (NOT EXISTS "${fontDir}/DejaVuSans.ttf" OR NOT EXISTS "${fontDir}/DejaVuSans-Bold.ttf")
            _installer_fetch_fonts ("${fontDir}")
        endif()
    endif()

    set (copies "")

    foreach (entry IN LISTS INSTALLER_FONTS)
        string (REPLACE "|" ";" entry "${entry}")
        list (GET entry 0 sourceName)
        list (GET entry 1 name)
        list (GET entry 2 expected)
        set (source "${fontDir}/${sourceName}")

        if (NOT EXISTS "${source}")
            message (FATAL_ERROR "Body font missing: ${source}\n"
                                 "Install Debian's fonts-dejavu-core (tools/install-deps), or point INSTALLER_FONT_DIR "
                                 "at a folder with DejaVu Sans 2.37 (empty: download it).")
        endif()

        file (SHA256 "${source}" actual)

        if (NOT actual STREQUAL expected)
            message (FATAL_ERROR "Body font ${source} is not DejaVu Sans 2.37 as the layout expects "
                                 "(SHA-256 ${actual}, expected ${expected}).\n"
                                 "Install fonts-dejavu-core 2.37 or point INSTALLER_FONT_DIR at that version.")
        endif()

        configure_file ("${source}" "${folder}/${name}" COPYONLY)
        list (APPEND copies "${folder}/${name}")
    endforeach()

    set (${resultVar} "${copies}" PARENT_SCOPE)
endfunction()
