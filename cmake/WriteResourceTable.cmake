# Script mode (cmake -P): writes <NAMESPACE>.h, .cpp and .S into OUTPUT_DIR for the files in FILES
# (separated by "|"), and <NAMESPACE>/<name>.h for each resource. Run at build time, so the sizes
# are those of the files as built. A file whose text is unchanged is left alone, timestamp and all.

foreach (var NAMESPACE OUTPUT_DIR FILES)
    if (NOT DEFINED ${var})
        message (FATAL_ERROR "WriteResourceTable.cmake: ${var} is not set")
    endif()
endforeach()

string (REPLACE "|" ";" files "${FILES}")
file (MAKE_DIRECTORY "${OUTPUT_DIR}/${NAMESPACE}")

function (write_if_changed path text)
    if (EXISTS "${path}")
        file (READ "${path}" old)
        if (old STREQUAL text)
            return()
        endif()
    endif()
    file (WRITE "${path}" "${text}")
endfunction()

set (ns "${NAMESPACE}")
set (header "// Generated at build time; do not edit.\n#pragma once\n\n")
set (source "// Generated at build time; do not edit.\n#include \"${ns}.h\"\n\n")
set (assembly "// Generated at build time; do not edit.\n#if defined(__APPLE__)\n #define RESOURCE_SYMBOL(n) _##n\n    .section __TEXT,__const\n#else\n #define RESOURCE_SYMBOL(n) n\n    .section .rodata.${ns},\"a\",@progbits\n#endif\n")
set (externs "")
set (definitions "")
set (names "")
set (originals "")
set (cases "")
set (index 0)

foreach (file IN LISTS files)
    if (NOT EXISTS "${file}")
        message (FATAL_ERROR "Resource file is missing: ${file}")
    endif()

    get_filename_component (original "${file}" NAME)
    string (MAKE_C_IDENTIFIER "${original}" name)
    file (SIZE "${file}" size)
    set (symbol "${ns}_resource_${index}")

    # Quote the path for the assembler: backslashes and double quotes are escaped.
    string (REPLACE "\\" "\\\\" quoted "${file}")
    string (REPLACE "\"" "\\\"" quoted "${quoted}")

    string (APPEND assembly "    .globl RESOURCE_SYMBOL(${symbol})\n    .balign 16\nRESOURCE_SYMBOL(${symbol}):\n    .incbin \"${quoted}\"\n    .byte 0\n")
    string (APPEND header "#include \"${ns}/${name}.h\"\n")
    write_if_changed ("${OUTPUT_DIR}/${ns}/${name}.h"
                      "// Generated at build time; do not edit.\n#pragma once\n\nnamespace ${ns}\n{\n    extern const char* ${name};\n    const int ${name}Size = ${size};\n}\n")
    string (APPEND externs "extern \"C\" const char ${symbol}[];\n")
    string (APPEND definitions "const char* ${name} = ${symbol};\n")
    string (APPEND names "    \"${name}\",\n")
    string (APPEND originals "    \"${original}\",\n")
    string (APPEND cases "        case hashOf (\"${name}\"):\n            numBytes = ${name}Size;\n            return ${name};\n")
    math (EXPR index "${index} + 1")
endforeach()

string (APPEND assembly "\n#if ! defined(__APPLE__)\n    .section .note.GNU-stack,\"\",@progbits\n#endif\n")

string (APPEND header "\nnamespace ${ns}\n{\n    const int namedResourceListSize = ${index};\n\n")
string (APPEND header "    /** The resource names, in table order. */\n    extern const char* namedResourceList[];\n\n")
string (APPEND header "    /** The source file names, in table order. */\n    extern const char* originalFilenames[];\n\n")
string (APPEND header "    /** Returns the resource with this name and stores its size, or null and 0. */\n    const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);\n\n")
string (APPEND header "    /** Returns the source file name of the resource with this name, or null. */\n    const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);\n}\n")

string (APPEND source "${externs}\nnamespace ${ns}\n{\n${definitions}\n")
string (APPEND source "const char* namedResourceList[] = {\n${names}};\n\nconst char* originalFilenames[] = {\n${originals}};\n\n")
string (APPEND source [=[
namespace
{
    // Each byte counts as a signed 8-bit value whatever the platform's char signedness.
    constexpr unsigned int hashOf (const char* name)
    {
        unsigned int hash = 0;

        while (*name != 0)
            hash = 31u * hash + (unsigned int) (int) (signed char) *name++;

        return hash;
    }
}

const char* getNamedResource (const char* resourceNameUTF8, int& numBytes)
{
    if (resourceNameUTF8 != nullptr && *resourceNameUTF8 != 0)
    {
        switch (hashOf (resourceNameUTF8))
        {
]=])
string (APPEND source "${cases}")
string (APPEND source [=[
            default:
                break;
        }
    }

    numBytes = 0;
    return nullptr;
}

const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)
{
    for (int i = 0; i < namedResourceListSize; ++i)
    {
        const char* a = namedResourceList[i];
        const char* b = resourceNameUTF8;

        while (*a != 0 && *a == *b)
        {
            ++a;
            ++b;
        }

        if (*a == *b)
            return originalFilenames[i];
    }

    return nullptr;
}
}
]=])

write_if_changed ("${OUTPUT_DIR}/${ns}.S" "${assembly}")
write_if_changed ("${OUTPUT_DIR}/${ns}.cpp" "${source}")
write_if_changed ("${OUTPUT_DIR}/${ns}.h" "${header}")
