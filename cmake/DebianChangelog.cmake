# tvh_debian_changelog(OUT MARKDOWN SOURCE MAINTAINER): in OUT, the text of a
# Debian changelog (deb-changelog(5)) made from the project's CHANGELOG.md
# (MARKDOWN, a path) for the source package SOURCE. Each heading
# "## VERSION - YYYY-MM-DD" becomes an entry for distribution unstable, its
# "- " items (continued on lines that start with spaces) become "  * " lines
# wrapped at 78 columns without the Markdown backquotes, and the entry is
# signed by MAINTAINER ("Name <address>") at 00:00 UTC on its date. Other
# lines are left out. A heading that is not of that form stops with an
# error, so no changelog that dpkg would misread is ever packaged.
function(tvh_debian_changelog out markdown source maintainer)
  file(READ "${markdown}" text)
  # One list element per line: characters that mean something to CMake's
  # lists stand in for themselves as placeholders until the end.
  string(REPLACE "\\" "<tvh-backslash>" text "${text}")
  string(REPLACE ";" "<tvh-semicolon>" text "${text}")
  string(REPLACE "[" "<tvh-open>" text "${text}")
  string(REPLACE "]" "<tvh-close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(result "")
  set(entry_open FALSE)
  set(item "")
  set(signature "")
  # An empty line ends the list as a heading does: nothing but items goes
  # into the entry.
  list(APPEND lines "## <tvh-end>")
  foreach(line IN LISTS lines)
    if(line MATCHES "^- (.*)$" AND entry_open)
      _tvh_changelog_item(result "${item}")
      set(item "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ +([^ ].*)$" AND NOT item STREQUAL "")
      string(APPEND item " ${CMAKE_MATCH_1}")
    else()
      _tvh_changelog_item(result "${item}")
      set(item "")
      if(line MATCHES "^## ")
        if(entry_open)
          string(APPEND result "\n -- ${maintainer}  ${signature}\n")
        endif()
        if(line STREQUAL "## <tvh-end>")
          break()
        endif()
        if(NOT line MATCHES "^## ([0-9][0-9A-Za-z.+~-]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
          message(FATAL_ERROR "${markdown}: a version heading is \"## VERSION - YYYY-MM-DD\", not \"${line}\"")
        endif()
        set(version "${CMAKE_MATCH_1}")
        _tvh_rfc2822_date(signature "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" "${CMAKE_MATCH_4}")
        if(entry_open)
          string(APPEND result "\n")
        endif()
        string(APPEND result "${source} (${version}) unstable; urgency=medium\n\n")
        set(entry_open TRUE)
      endif()
    endif()
  endforeach()
  if(NOT entry_open)
    message(FATAL_ERROR "${markdown} has no version heading")
  endif()
  string(REPLACE "<tvh-semicolon>" ";" result "${result}")
  string(REPLACE "<tvh-backslash>" "\\" result "${result}")
  string(REPLACE "<tvh-open>" "[" result "${result}")
  string(REPLACE "<tvh-close>" "]" result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Appends ITEM to the text in VAR as "  * " and "    " lines of at most 78
# columns (a longer word stands on a line of its own).
function(_tvh_changelog_item var item)
  if(item STREQUAL "")
    return()
  endif()
  string(REPLACE "`" "" item "${item}")
  string(REGEX REPLACE " +" ";" words "${item}")
  set(text "${${var}}")
  set(line "  *")
  foreach(word IN LISTS words)
    string(REGEX REPLACE "<tvh-[a-z]+>" "x" shown "${line} ${word}")  # a placeholder is one character
    string(LENGTH "${shown}" length)
    if(length GREATER 78 AND NOT line MATCHES "^ +\\*?$")
      string(APPEND text "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  string(APPEND text "${line}\n")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# "Sun, 13 Dec 2026 00:00:00 +0000" for a date: the weekday by Sakamoto's
# method (0 is Sunday).
function(_tvh_rfc2822_date var year month day)
  string(REGEX REPLACE "^0" "" m "${month}")  # as a number
  string(REGEX REPLACE "^0" "" d "${day}")
  if(m LESS 1 OR m GREATER 12 OR d LESS 1 OR d GREATER 31)
    message(FATAL_ERROR "no such date: ${year}-${month}-${day}")
  endif()
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR i "${m} - 1")
  list(GET offsets ${i} offset)
  set(y ${year})
  if(m LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  list(GET months ${i} month_name)
  set(${var} "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()
