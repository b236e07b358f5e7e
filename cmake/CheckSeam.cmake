# Fails when an agent source breaks the order of rooms:
# - only agent/platform/ may include stand-in headers;
# - agent/core/ includes nothing of the agent but core/ and platform/;
# - only agent/commands/ (the room above all others) includes commands/;
# - core/command_help.h, which the CLI includes too, includes no agent header.
file(GLOB_RECURSE sources ${AGENT_DIR}/*.cpp ${AGENT_DIR}/*.h)
set(bad "")
set(include "^[ \t]*#[ \t]*include[ \t]*")

# Adds "REL WHAT: the lines" to bad for the include lines of f that PATTERN (after "#include") matches.
function(refuse_includes pattern what)
  file(STRINGS ${f} lines REGEX "${include}${pattern}")
  if(lines)
    set(bad ${bad} "${rel} ${what}: ${lines}" PARENT_SCOPE)
  endif()
endfunction()

foreach(f ${sources})
  file(RELATIVE_PATH rel ${AGENT_DIR} ${f})
  if(NOT rel MATCHES "^platform/")
    refuse_includes("[<\"]([^>\"]*/)?(sim/|src/|\\.\\./)" "includes the stand-in")
  endif()
  if(rel MATCHES "^core/")
    refuse_includes("\"(screen|target|actions|front|net|guard|health|measure|loc|commands)/" "(core) includes a subsystem")
  endif()
  if(rel STREQUAL "core/command_help.h")
    refuse_includes("\"" "(read by the CLI) includes more than the standard library")
  endif()
  if(NOT rel MATCHES "^commands/")
    refuse_includes("\"commands/" "includes the commands room")
  endif()
endforeach()
if(bad)
  string(REPLACE ";" "\n  " msg "${bad}")
  message(FATAL_ERROR "agent rooms out of order:\n  ${msg}")
endif()
