# Checks that each layer of the core includes nothing from the layers above it and no Qt:
#   cmake -DSOURCE_DIR=<repository> -P scripts/check_includes.cmake
# Fails naming every offending file and include line.

# The core's folders from the bottom layer up: each may include those before it, never those
# after it, nor the window's folders or Qt ("Q"). testing/ is outside the order: only tests
# (name_test.cpp) include it.
set(order platform lang settings probe hopinfo trace monitor report cli)
set(always_forbidden ui app Q)

set(layers "")
list(LENGTH order count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET order ${i} folder)
  set(forbidden ${always_forbidden} testing)
  math(EXPR next "${i} + 1")
  if(next LESS count)
    foreach(j RANGE ${next} ${last})
      list(GET order ${j} above)
      list(APPEND forbidden ${above})
    endforeach()
  endif()
  list(JOIN forbidden "," forbidden)
  list(APPEND layers "${folder}:${forbidden}")
endforeach()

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
        # Tests beside the code may use the test support; the code itself never does.
        if(above STREQUAL "testing" AND source MATCHES "_test\\.cpp$")
          continue()
        endif()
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
