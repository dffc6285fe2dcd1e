# cmake -DTVH_SOURCE_DIR=... -DTVH_WORK_DIR=... -P DebianChangelogTest.cmake
# Each case is a CHANGELOG.md and the Debian changelog it must give, byte for
# byte; then headings that must stop the conversion; then, where dpkg is
# installed, dpkg-parsechangelog reads every entry of the project's own
# CHANGELOG.md as it was written.
include(${TVH_SOURCE_DIR}/cmake/DebianChangelog.cmake)
file(REMOVE_RECURSE ${TVH_WORK_DIR})
file(MAKE_DIRECTORY ${TVH_WORK_DIR})
set(maintainer "A Maintainer <a@example.invalid>")
set(failures 0)

function(expect_changelog case markdown expected)
  file(WRITE ${TVH_WORK_DIR}/${case}.md "${markdown}")
  tvh_debian_changelog(got ${TVH_WORK_DIR}/${case}.md pkg "${maintainer}")
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${case}: expected\n${expected}\ngot\n${got}")
  endif()
endfunction()

# Prose and sub-headings stay out; backquotes go; characters that mean
# something to CMake's lists stay as written.
expect_changelog(prose_and_specials [=[
# Changelog

Intro text that is not an item.

## 1.2.3 - 2024-02-29

- Semicolons; [brackets] and `code` and \ backslash.
- Two lines
  joined.

Not an item either.
]=] [=[
pkg (1.2.3) unstable; urgency=medium

  * Semicolons; [brackets] and code and \ backslash.
  * Two lines joined.

 -- A Maintainer <a@example.invalid>  Thu, 29 Feb 2024 00:00:00 +0000
]=])

# Newest first, a blank line between entries; weekdays in January and
# February (counted in the year before) and at a century.
expect_changelog(entries [=[
## 2.0.0~rc1 - 2000-01-01

- New.

## 1.0.0 - 1999-12-31

- Old.
]=] [=[
pkg (2.0.0~rc1) unstable; urgency=medium

  * New.

 -- A Maintainer <a@example.invalid>  Sat, 01 Jan 2000 00:00:00 +0000

pkg (1.0.0) unstable; urgency=medium

  * Old.

 -- A Maintainer <a@example.invalid>  Fri, 31 Dec 1999 00:00:00 +0000
]=])

# Lines of at most 78 columns: the first line below ends at column 78
# exactly, a word that would pass it starts the next line; a word longer than
# a line stands alone.
expect_changelog(wrapping [=[
## 1.0.0 - 2026-03-01

- aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee fffffffff ggggggggg hhhh jjj
- 0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890 end
]=] [=[
pkg (1.0.0) unstable; urgency=medium

  * aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee fffffffff ggggggggg hhhh
    jjj
  * 0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890
    end

 -- A Maintainer <a@example.invalid>  Sun, 01 Mar 2026 00:00:00 +0000
]=])

# Headings dpkg would misread stop the conversion, as does a file without a
# version.
foreach(case IN ITEMS "## 1.0.0\n- x\n" "## v1 - 2026-01-01\n- x\n" "## 1.0.0 - 2026-13-01\n- x\n"
                      "## 1.0.0 - 2026-1-01\n- x\n" "- x\n")
  string(MD5 name "${case}")
  file(WRITE ${TVH_WORK_DIR}/${name}.md "${case}")
  file(WRITE ${TVH_WORK_DIR}/${name}.cmake
    "include(${TVH_SOURCE_DIR}/cmake/DebianChangelog.cmake)\n"
    "tvh_debian_changelog(out ${TVH_WORK_DIR}/${name}.md pkg \"${maintainer}\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${TVH_WORK_DIR}/${name}.cmake RESULT_VARIABLE result
                  OUTPUT_QUIET ERROR_VARIABLE error)
  if(result EQUAL 0 OR NOT error MATCHES "CHANGELOG|heading|date")
    string(REPLACE "\n" "\\n" shown "${case}")
    message(SEND_ERROR "\"${shown}\" was converted (status ${result}): ${error}")
  endif()
endforeach()

find_program(parse dpkg-parsechangelog)
if(parse)
  tvh_debian_changelog(project_changelog ${TVH_SOURCE_DIR}/CHANGELOG.md tvhmaker "${maintainer}")
  file(WRITE ${TVH_WORK_DIR}/changelog "${project_changelog}")
  # One paragraph an entry (the default format folds them into one).
  execute_process(COMMAND ${parse} -l ${TVH_WORK_DIR}/changelog --format rfc822 --all
                  OUTPUT_VARIABLE paragraphs ERROR_VARIABLE warnings RESULT_VARIABLE result)
  file(STRINGS ${TVH_SOURCE_DIR}/CHANGELOG.md headings REGEX "^## ")
  list(LENGTH headings expected_count)
  string(REGEX MATCHALL "(^|\n)Version: [^\n]+" versions "${paragraphs}")
  list(LENGTH versions count)
  if(NOT result EQUAL 0 OR NOT warnings STREQUAL "" OR NOT count EQUAL expected_count)
    message(SEND_ERROR "dpkg-parsechangelog read ${count} of ${expected_count} entries (status ${result}): ${warnings}")
  endif()
endif()
