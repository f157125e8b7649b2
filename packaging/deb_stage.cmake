# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged tree of the Debian package, after the
# install and before the package is made, so the package holds what Debian's policy asks of it
# while `cmake --install` stays as it is:
#   - usr/share/doc/korvelin/copyright in the machine-readable format, the licence text taken
#     from LICENSE (which is then not installed a second time);
#   - usr/share/doc/korvelin/changelog.gz, from packaging/changelog;
#   - manual pages compressed with gzip -9n (no name, no time stamp: the same bytes every build);
#   - no .comment and .note sections in the programs, as dh_strip leaves them.
cmake_minimum_required(VERSION 3.25)

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(source "${CPACK_KORVELIN_SOURCE_DIR}")
set(doc "${stage}/usr/share/doc/korvelin")
if(NOT IS_DIRECTORY "${stage}/usr/bin")
  message(FATAL_ERROR "deb_stage: no staged tree at ${stage}")
endif()

function(must)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code ERROR_VARIABLE err)
  if(NOT code STREQUAL "0")
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "deb_stage: `${line}` ended with ${code}: ${err}")
  endif()
endfunction()

# copyright: the header paragraph, then one paragraph for every file with the licence text.
file(STRINGS "${source}/LICENSE" license_lines ENCODING UTF-8)
set(holder "")
set(body "")
set(in_body FALSE)
foreach(line IN LISTS license_lines)
  if(NOT holder AND line MATCHES "^Copyright \\(c\\) (.+)$")
    set(holder "${CMAKE_MATCH_1}")
    set(in_body TRUE)
    continue()
  endif()
  if(NOT in_body)
    continue()
  endif()
  if(line STREQUAL "")
    string(APPEND body " .\n")
  else()
    string(APPEND body " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^( \\.\n)+" "" body "${body}")
string(REGEX REPLACE "( \\.\n)+$" "" body "${body}")
if(NOT holder OR NOT body)
  message(FATAL_ERROR "deb_stage: LICENSE has no \"Copyright (c) ...\" line and text after it")
endif()
file(MAKE_DIRECTORY "${doc}")
file(WRITE "${doc}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Korvelin\n"
  "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
  "Source: ${CPACK_PACKAGE_HOMEPAGE_URL}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${holder}\n"
  "License: Expat\n"
  "${body}")
file(REMOVE "${doc}/LICENSE")

# changelog.gz
file(COPY_FILE "${source}/packaging/changelog" "${doc}/changelog")
must(gzip -9nf "${doc}/changelog")

# Manual pages.
file(GLOB_RECURSE pages "${stage}/usr/share/man/*.[1-9]")
foreach(page IN LISTS pages)
  must(gzip -9nf "${page}")
endforeach()

# Sections dh_strip removes.
file(GLOB programs "${stage}/usr/bin/*")
foreach(program IN LISTS programs)
  must(objcopy --remove-section=.comment --remove-section=.note "${program}")
endforeach()

# Files 0644, folders 0755, whatever the umask of the build was.
file(GLOB_RECURSE docs "${doc}/*")
foreach(f IN LISTS docs)
  file(CHMOD "${f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
