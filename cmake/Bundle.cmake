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
    set(EXECUTABLE_NAME ${name})
    configure_file(${ARG_INFO_PLIST} ${contents}/Info.plist @ONLY)
    foreach(resource ${ARG_RESOURCES})
        get_filename_component(resource_name ${resource} NAME)
        get_filename_component(resource_dir ${resource} DIRECTORY)
        get_filename_component(resource_parent ${resource_dir} NAME)
        # Keep one level of <lang>.lproj folders.
        if(resource_parent MATCHES "\\.lproj$")
            set(dest ${contents}/Resources/${resource_parent}/${resource_name})
        else()
            set(dest ${contents}/Resources/${resource_name})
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
