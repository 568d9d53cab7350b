# Run at install time (install(SCRIPT)): strips every program laid out below
# $DESTDIR, the bundles' included, as Debian packages ship them. LMT_STRIP is
# the strip tool, set by an install(CODE) step before this one.
if(NOT LMT_STRIP OR "$ENV{DESTDIR}" STREQUAL "")
    return()
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false "$ENV{DESTDIR}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(COMMAND ${LMT_STRIP} --strip-unneeded --remove-section=.comment
                                --remove-section=.note "${file}"
            RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "Cannot strip ${file}")
        endif()
    endif()
endforeach()
