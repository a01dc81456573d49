# installer_copy_body_fonts (<result-var> <folder>)
#
# Copies Debian's DejaVu Sans 2.37 Book and Bold (fonts-dejavu-core) into <folder> as
# BodyRegular.ttf and BodyBold.ttf. The sizes identify the version: the layout is tuned to these
# exact faces, so another version stops the build instead of shifting every text.

set (INSTALLER_REGULAR_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf" CACHE FILEPATH "DejaVu Sans 2.37 Book")
set (INSTALLER_BOLD_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf" CACHE FILEPATH "DejaVu Sans 2.37 Bold")

function (installer_copy_body_fonts resultVar folder)
    set (copies "")

    foreach (pair IN ITEMS "${INSTALLER_REGULAR_FONT}|BodyRegular.ttf|759720" "${INSTALLER_BOLD_FONT}|BodyBold.ttf|708920")
        string (REPLACE "|" ";" pair "${pair}")
        list (GET pair 0 source)
        list (GET pair 1 name)
        list (GET pair 2 expected)

        if (NOT EXISTS "${source}")
            message (FATAL_ERROR "Body font missing: ${source}\nInstall Debian's fonts-dejavu-core (tools/install-deps).")
        endif()

        file (SIZE "${source}" size)

        if (NOT size EQUAL expected)
            message (FATAL_ERROR "Body font ${source} has ${size} bytes; DejaVu Sans 2.37 has ${expected}.\n"
                                 "Install fonts-dejavu-core 2.37 or point INSTALLER_REGULAR_FONT / INSTALLER_BOLD_FONT at that version.")
        endif()

        configure_file ("${source}" "${folder}/${name}" COPYONLY)
        list (APPEND copies "${folder}/${name}")
    endforeach()

    set (${resultVar} "${copies}" PARENT_SCOPE)
endfunction()
