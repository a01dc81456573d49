# installer_add_payload (<result-var> OUTPUT <file> VERSION <v> AU_BUNDLE <dir> VST3_BUNDLE <dir>
#                        DOCUMENTS <dir> LICENCES <dir> [RELEASE])
#
# Runs the payload packer at build time; <result-var> receives the archive's path. The packer
# fails the build with a message naming the file and the rule for any input the installer
# would refuse. It reads both plug-in executables as Mach-O against CMAKE_OSX_DEPLOYMENT_TARGET;
# with RELEASE, what it only warns about there (not Mach-O, an architecture missing, not a 64-bit
# bundle, no Developer ID signature) fails the build too, and so do the stand-in documents.
#
# Timestamps cannot tell whether the inputs changed (cp -p, rsync -a and unzip keep old ones, and
# a deleted file has none), so a cheap step, the target <result-var>_inputs, lists the inputs on
# every build and rewrites a stamp only when the listing differs; the archive depends on that
# stamp. A refused input leaves the stamp newer than the archive, so every build fails until the
# input is fixed.

set (INSTALLER_PACKER "${CMAKE_CURRENT_LIST_DIR}/../tools/pack-payload.py")

# The interpreter itself, not a version manager's wrapper script in front of it: the listing runs
# on every build, and such a wrapper alone can take longer than the listing.
execute_process (COMMAND "${Python3_EXECUTABLE}" -S -c "import sys; print(sys.executable)"
                 OUTPUT_VARIABLE INSTALLER_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if (NOT status EQUAL 0 OR NOT EXISTS "${INSTALLER_PYTHON}")
    set (INSTALLER_PYTHON "${Python3_EXECUTABLE}")
endif()

function (installer_add_payload resultVar)
    cmake_parse_arguments (arg "RELEASE" "OUTPUT;VERSION;AU_BUNDLE;VST3_BUNDLE;DOCUMENTS;LICENCES" "" ${ARGN})

    foreach (folder IN ITEMS "${arg_AU_BUNDLE}" "${arg_VST3_BUNDLE}" "${arg_DOCUMENTS}" "${arg_LICENCES}")
        if (NOT IS_DIRECTORY "${folder}")
            message (FATAL_ERROR "Payload input folder does not exist: ${folder}")
        endif()
    endforeach()

    get_filename_component (outDir "${arg_OUTPUT}" DIRECTORY)
    file (MAKE_DIRECTORY "${outDir}")
    set (stamp "${arg_OUTPUT}.inputs")
    set (inputs --version "${arg_VERSION}"
                --au-bundle "${arg_AU_BUNDLE}"
                --vst3-bundle "${arg_VST3_BUNDLE}"
                --documents "${arg_DOCUMENTS}"
                --licences "${arg_LICENCES}")
    if (CMAKE_OSX_DEPLOYMENT_TARGET)
        list (APPEND inputs --macos-minimum "${CMAKE_OSX_DEPLOYMENT_TARGET}")
    endif()
    if (arg_RELEASE)
        list (APPEND inputs --release)
    endif()

    # -S: the packer needs only the standard library, and site start-up is most of a no-op build.
    add_custom_target (${resultVar}_inputs
                       COMMAND "${INSTALLER_PYTHON}" -S "${INSTALLER_PACKER}" ${inputs} --stamp "${stamp}"
                       BYPRODUCTS "${stamp}"
                       VERBATIM)

    add_custom_command (OUTPUT "${arg_OUTPUT}"
                        COMMAND "${INSTALLER_PYTHON}" -S "${INSTALLER_PACKER}" ${inputs} --output "${arg_OUTPUT}"
                        DEPENDS "${stamp}" ${resultVar}_inputs "${INSTALLER_PACKER}"
                        COMMENT "Packing the payload archive ${arg_OUTPUT}"
                        VERBATIM)

    set (${resultVar} "${arg_OUTPUT}" PARENT_SCOPE)
endfunction()
