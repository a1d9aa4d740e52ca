# The libraries compile in batches of their own sources: each batch parses the common and
# project headers once. Sources that define file-local names (anonymous namespace, static)
# also defined by another source of the same library are compiled on their own: the caller
# lists them relative to the library's src/.
set(GWY_UNITY_BATCH 8 CACHE STRING "Library sources compiled together in one batch")
function(gwy_unity_library target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${GWY_UNITY_BATCH})
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source IN LISTS ARGN)
    if(NOT EXISTS ${dir}/src/${source})
      message(FATAL_ERROR "gwy_unity_library(${target}): no source src/${source}")
    endif()
    set_source_files_properties(${dir}/src/${source} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
