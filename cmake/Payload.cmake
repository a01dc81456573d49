# installer_add_payload (<result-var> OUTPUT <file> VERSION <v> AU_BUNDLE <dir> VST3_BUNDLE <dir>
#                        DOCUMENTS <dir> LICENCES <dir>)
#
# Runs the payload packer at build time; <result-var> receives the archive's path. The packer
# fails the build with a message naming the file and the rule for any input the installer
# would refuse.

set (INSTALLER_PACKER "${CMAKE_CURRENT_LIST_DIR}/../tools/pack-payload.py")

function (installer_add_payload resultVar)
    cmake_parse_arguments (arg "" "OUTPUT;VERSION;AU_BUNDLE;VST3_BUNDLE;DOCUMENTS;LICENCES" "" ${ARGN})

    foreach (folder IN ITEMS "${arg_AU_BUNDLE}" "${arg_VST3_BUNDLE}" "${arg_DOCUMENTS}" "${arg_LICENCES}")
        if (NOT IS_DIRECTORY "${folder}")
            message (FATAL_ERROR "Payload input folder does not exist: ${folder}")
        endif()
    endforeach()

    # Globbed with CONFIGURE_DEPENDS so that an added or removed file re-runs the packer.
    file (GLOB_RECURSE inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS
          "${arg_AU_BUNDLE}/*" "${arg_VST3_BUNDLE}/*" "${arg_DOCUMENTS}/*" "${arg_LICENCES}/*")

    get_filename_component (outDir "${arg_OUTPUT}" DIRECTORY)
    file (MAKE_DIRECTORY "${outDir}")

    add_custom_command (OUTPUT "${arg_OUTPUT}"
                        COMMAND "${Python3_EXECUTABLE}" "${INSTALLER_PACKER}"
                                --version "${arg_VERSION}"
                                --au-bundle "${arg_AU_BUNDLE}"
                                --vst3-bundle "${arg_VST3_BUNDLE}"
                                --documents "${arg_DOCUMENTS}"
                                --licences "${arg_LICENCES}"
                                --output "${arg_OUTPUT}"
                        DEPENDS ${inputs} "${INSTALLER_PACKER}"
                        COMMENT "Packing the payload archive"
                        VERBATIM)

    set (${resultVar} "${arg_OUTPUT}" PARENT_SCOPE)
endfunction()
