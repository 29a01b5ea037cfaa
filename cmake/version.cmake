# Writes the version header (OUT): the project's version (VERSION) and, when
# the sources are a git checkout, the commit they were built from, marked
# "modified" when tracked files differ from it. Outside git the commit is
# taken from SOURCE_DIR/.commit when that exists (make deb writes it into
# the copy it builds from). The header is rewritten only when its text
# changes, so a build without a new commit recompiles nothing.
set(commit "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(failed)
    set(commit "")
  else()
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" diff --quiet HEAD --
                    RESULT_VARIABLE modified OUTPUT_QUIET ERROR_QUIET)
    if(modified)
      set(commit "${commit}, modified")
    endif()
  endif()
elseif(EXISTS "${SOURCE_DIR}/.commit")
  file(STRINGS "${SOURCE_DIR}/.commit" commit LIMIT_COUNT 1)
endif()
if(commit STREQUAL "")
  set(TAVLEN_VERSION_TEXT "${VERSION}")
else()
  set(TAVLEN_VERSION_TEXT "${VERSION} (commit ${commit})")
endif()
set(TAVLEN_VERSION "${VERSION}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/tavlen_version.h.in" "${OUT}" @ONLY)
