# installer_copy_body_fonts (<result-var> <folder>)
#
# Copies DejaVu Sans 2.37 Book and Bold into <folder> as BodyRegular.ttf and BodyBold.ttf. The
# layout is tuned to these exact faces, so every platform embeds the same bytes: both files are
# checked against their SHA-256 and anything else stops the build instead of shifting every text.
#
# The files are the repository's own copies (resources/fonts, from Debian's fonts-dejavu-core
# 2.37-6, with their licence), so no build depends on a download that can vanish.
# INSTALLER_FONT_DIR may name another folder holding the same two files.

set (INSTALLER_FONT_DIR "${CMAKE_CURRENT_LIST_DIR}/../resources/fonts"
     CACHE PATH "Folder with DejaVuSans.ttf and DejaVuSans-Bold.ttf 2.37")
set (INSTALLER_FONTS
     "DejaVuSans.ttf|BodyRegular.ttf|abdc775b21b1bc470d50c97e790d276f2054b7504e56e5bd3e64f48d68582322"
     "DejaVuSans-Bold.ttf|BodyBold.ttf|0d977336a6d5fba34eab8e3199eb218327161b5143749f802982c2bc34df0c96")

function (installer_copy_body_fonts resultVar folder)
    set (copies "")

    foreach (entry IN LISTS INSTALLER_FONTS)
        string (REPLACE "|" ";" entry "${entry}")
        list (GET entry 0 sourceName)
        list (GET entry 1 name)
        list (GET entry 2 expected)
        set (source "${INSTALLER_FONT_DIR}/${sourceName}")

        if (NOT EXISTS "${source}")
            message (FATAL_ERROR "Body font missing: ${source}\n"
                                 "INSTALLER_FONT_DIR names a folder with DejaVu Sans 2.37 (default: resources/fonts).")
        endif()

        file (SHA256 "${source}" actual)

        if (NOT actual STREQUAL expected)
            message (FATAL_ERROR "Body font ${source} is not DejaVu Sans 2.37 as the layout expects "
                                 "(SHA-256 ${actual}, expected ${expected}).")
        endif()

        configure_file ("${source}" "${folder}/${name}" COPYONLY)
        list (APPEND copies "${folder}/${name}")
    endforeach()

    set (${resultVar} "${copies}" PARENT_SCOPE)
endfunction()
