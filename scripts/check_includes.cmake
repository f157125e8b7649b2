# Checks that each layer of the core includes nothing from the layers above it and no Qt:
#   cmake -DSOURCE_DIR=<repository> -P scripts/check_includes.cmake
# Fails naming every offending file and include line.

# Each entry: folder:folders it must not include, separated by commas. "Q" stands for Qt headers.
set(layers
  "platform:lang,trace,settings,app,ui,Q"
  "lang:trace,settings,app,ui,Q"
  "trace:app,ui,Q"
  "settings:app,ui,Q")

set(offences "")
foreach(entry IN LISTS layers)
  string(REPLACE ":" ";" parts "${entry}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  string(REPLACE "," ";" forbidden "${forbidden}")
  file(GLOB sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      foreach(above IN LISTS forbidden)
        if(above STREQUAL "Q")
          set(pattern "#[ \t]*include[ \t]*<Q")
        else()
          set(pattern "#[ \t]*include[ \t]*[<\"]${above}/")
        endif()
        if(line MATCHES "${pattern}")
          file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
          string(APPEND offences "  ${name}: ${line}\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(offences)
  message(FATAL_ERROR "Includes from a layer above (or Qt) in the core:\n${offences}")
endif()
