# lmt_bundle(TARGET <exe> BUNDLE <path of X.app or X.systemextension> INFO_PLIST <template>
#            [RESOURCES <files...>] [EXECUTABLE_NAME <name>])
# Lays a program out as a macOS-style bundle:
#   <bundle>/Contents/Info.plist, <bundle>/Contents/MacOS/<exe>, <bundle>/Contents/Resources/...
# The Info.plist template is configured with @VAR@ substitution.
function(lmt_bundle)
    cmake_parse_arguments(ARG "" "TARGET;BUNDLE;INFO_PLIST;EXECUTABLE_NAME" "RESOURCES" ${ARGN})
    set(contents ${ARG_BUNDLE}/Contents)
    set(name ${ARG_TARGET})
    if(ARG_EXECUTABLE_NAME)
        set(name ${ARG_EXECUTABLE_NAME})
    endif()
    set_target_properties(${ARG_TARGET} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${contents}/MacOS
        OUTPUT_NAME ${name})
    lmt_bundle_contents(TARGET ${ARG_TARGET} CONTENTS ${contents} INFO_PLIST ${ARG_INFO_PLIST}
        EXECUTABLE_NAME ${name} RESOURCES ${ARG_RESOURCES})
endfunction()

# lmt_bundle_contents(TARGET <exe> CONTENTS <folder> [INFO_PLIST <template>]
#                     [RESOURCES <files...>] [EXECUTABLE_NAME <name>])
# Gives <folder> a bundle's Info.plist and Resources, made before <exe> is built,
# without moving the executable. A test program uses it on
# ${CMAKE_CURRENT_BINARY_DIR}/Contents: its own folder then reads as its main
# bundle, with the Info.plist and resources of the program whose code it tests.
function(lmt_bundle_contents)
    cmake_parse_arguments(ARG "" "TARGET;CONTENTS;INFO_PLIST;EXECUTABLE_NAME" "RESOURCES" ${ARGN})
    set(EXECUTABLE_NAME ${ARG_TARGET})
    if(ARG_EXECUTABLE_NAME)
        set(EXECUTABLE_NAME ${ARG_EXECUTABLE_NAME})
    endif()
    if(ARG_INFO_PLIST)
        configure_file(${ARG_INFO_PLIST} ${ARG_CONTENTS}/Info.plist @ONLY)
    endif()
    foreach(resource ${ARG_RESOURCES})
        get_filename_component(resource_name ${resource} NAME)
        get_filename_component(resource_dir ${resource} DIRECTORY)
        get_filename_component(resource_parent ${resource_dir} NAME)
        # Keep one level of <lang>.lproj folders.
        if(resource_parent MATCHES "\\.lproj$")
            set(dest ${ARG_CONTENTS}/Resources/${resource_parent}/${resource_name})
        else()
            set(dest ${ARG_CONTENTS}/Resources/${resource_name})
        endif()
        add_custom_command(OUTPUT ${dest}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${resource} ${dest}
            DEPENDS ${resource} VERBATIM)
        list(APPEND outputs ${dest})
    endforeach()
    if(outputs)
        add_custom_target(${ARG_TARGET}_resources DEPENDS ${outputs})
        add_dependencies(${ARG_TARGET} ${ARG_TARGET}_resources)
    endif()
endfunction()
