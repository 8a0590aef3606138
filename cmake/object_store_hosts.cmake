# The build's list of trusted object-store host suffixes (signed and presigned image addresses).
# Included by src/cloud/client/CMakeLists.txt; also run as a script (cmake -DBACKEND_URL=…
# -DHOSTS=a,b -P this file, "," for ";") by a test of the configure rules.

# The C++ initialiser of a suffix list, checked: each entry begins with a dot and names a domain of
# two labels at least (the rule the run-time variable follows too). A build with a built-in
# backend address needs a list: without one every cloud image would be refused.
function(tobrel_object_store_hosts_init out backend_url hosts)
  list(LENGTH hosts host_count)
  if(NOT "${backend_url}" STREQUAL "" AND host_count EQUAL 0)
    message(FATAL_ERROR "a build with a built-in backend address (TOBREL_SUPABASE_URL_DEFAULT) needs "
                        "TOBREL_SIGNED_URL_HOST_SUFFIXES, the object-store host suffixes its images come from")
  endif()
  set(init "")
  foreach(s IN LISTS hosts)
    if(NOT s MATCHES "^(\\.[A-Za-z0-9-]+)(\\.[A-Za-z0-9-]+)+$")
      message(FATAL_ERROR "signed address host suffix `${s}` must begin with a dot and name a domain of two labels at least")
    endif()
    string(TOLOWER "${s}" s)
    string(APPEND init "\"${s}\", ")
  endforeach()
  set(${out} "${init}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  string(REPLACE "," ";" hosts "${HOSTS}")
  tobrel_object_store_hosts_init(init "${BACKEND_URL}" "${hosts}")
  message(STATUS "hosts: ${init}")
endif()
