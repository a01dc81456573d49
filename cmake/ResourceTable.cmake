# Builds the read-only resource table that the installer carries: one static library holding the
# bytes of each file (assembled with .incbin, which costs no compiler time or memory however large
# the file is) and the generated lookup code with compile-time sizes.
#
# installer_add_resource_table (<target> NAMESPACE <ns> FILES <file>... [DEPENDS <target>...])
#
# Each resource is named after its file with the dot written as an underscore ("LICENSE_EN.txt"
# becomes LICENSE_EN_txt); the table keeps the order of FILES. <ns>.h declares the whole table;
# <ns>/<name>.h declares one resource and its size, for code that must not be recompiled when
# another resource changes.

set (INSTALLER_RESOURCE_TABLE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/WriteResourceTable.cmake")

function (installer_add_resource_table target)
    cmake_parse_arguments (arg "" "NAMESPACE" "FILES;DEPENDS" ${ARGN})

    if (NOT arg_NAMESPACE OR NOT arg_FILES)
        message (FATAL_ERROR "installer_add_resource_table needs NAMESPACE and FILES")
    endif()

    set (outDir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    set (stamp "${outDir}/${arg_NAMESPACE}.stamp")
    set (assembly "${outDir}/${arg_NAMESPACE}.S")
    set (source "${outDir}/${arg_NAMESPACE}.cpp")
    set (headers "${outDir}/${arg_NAMESPACE}.h")
    foreach (file IN LISTS arg_FILES)
        get_filename_component (original "${file}" NAME)
        string (MAKE_C_IDENTIFIER "${original}" name)
        list (APPEND headers "${outDir}/${arg_NAMESPACE}/${name}.h")
    endforeach()
    string (REPLACE ";" "|" fileList "${arg_FILES}")

    # The script rewrites only the files whose text changed, so a new payload recompiles the units
    # that include its size and nothing else; the stamp tells the build that the step ran.
    add_custom_command (OUTPUT "${stamp}"
                        BYPRODUCTS "${assembly}" "${source}" ${headers}
                        COMMAND "${CMAKE_COMMAND}"
                                "-DNAMESPACE=${arg_NAMESPACE}"
                                "-DOUTPUT_DIR=${outDir}"
                                "-DFILES=${fileList}"
                                -P "${INSTALLER_RESOURCE_TABLE_SCRIPT}"
                        COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
                        DEPENDS ${arg_FILES} ${arg_DEPENDS} "${INSTALLER_RESOURCE_TABLE_SCRIPT}"
                        COMMENT "Writing resource table ${arg_NAMESPACE}"
                        VERBATIM)

    add_library (${target} STATIC "${stamp}" "${assembly}" "${source}" ${headers})
    # .incbin is invisible to the dependency scanner: name the embedded files explicitly.
    set_source_files_properties ("${assembly}" PROPERTIES OBJECT_DEPENDS "${arg_FILES}")
    target_include_directories (${target} PUBLIC "${outDir}")
    target_compile_features (${target} PUBLIC cxx_std_17)
endfunction()
