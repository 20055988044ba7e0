# The packages' changelogs, made from the upstream CHANGELOG.md, whose
# grammar is:
#
#   ## Unreleased               starts what no release has yet, at the top;
#                               its items are left out of the packages
#   ## VERSION - YYYY-MM-DD     starts a release's entry
#   - text                      starts one item of the entry
#     text                      (two spaces first) continues the item
#
# Every other line (the title, blank lines, deeper headings) is left out,
# but a "## " heading of any other form is an error. Entries are newest
# first, as the Debian and RPM formats want them too.
#
#   changelog_to_debian(CHANGELOG PACKAGE MAINTAINER OUT_VAR)
#     PACKAGE (VERSION) unstable; urgency=medium
#
#       * text
#         continued
#
#      -- MAINTAINER  Tue, 22 Dec 2026 00:00:00 +0000
#
#   changelog_to_rpm(CHANGELOG MAINTAINER RELEASE OUT_VAR)
#     * Tue Dec 22 2026 MAINTAINER - VERSION-RELEASE
#     - text
#       continued
#
# with a blank line between entries. The text is walked line by line with
# string(FIND) rather than turned into a CMake list, so semicolons and
# brackets in it stay as written.

set(changelog_month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(changelog_day_names Sun Mon Tue Wed Thu Fri Sat)
# Sakamoto's month offsets for the day of the week, January first.
set(changelog_month_offsets "032503514624")

# Sets day_name (Sun ... Sat), month_name (Jan ... Dec) and day (two
# digits) for YEAR-MONTH-DAY of the Gregorian calendar, month and day given
# as two digits.
function(changelog_date_names year month day)
  math(EXPR month "1${month} - 100")
  math(EXPR day_number "1${day} - 100")
  math(EXPR month_index "${month} - 1")
  string(SUBSTRING ${changelog_month_offsets} ${month_index} 1 offset)
  set(weekday_year ${year})
  if(month LESS 3)
    math(EXPR weekday_year "${year} - 1")
  endif()
  math(EXPR weekday "(${weekday_year} + ${weekday_year} / 4 - ${weekday_year} / 100 + ${weekday_year} / 400 + ${offset} + ${day_number}) % 7")
  list(GET changelog_day_names ${weekday} day_name)
  list(GET changelog_month_names ${month_index} month_name)
  set(day_name ${day_name} PARENT_SCOPE)
  set(month_name ${month_name} PARENT_SCOPE)
endfunction()

# The one parser for both formats. FORMAT is debian or rpm.
function(changelog_convert changelog format package maintainer release out_var)
  file(READ ${changelog} rest)
  if(NOT rest MATCHES "\n$")
    string(APPEND rest "\n")
  endif()
  if(format STREQUAL "debian")
    set(item_prefix "  * ")
    set(continued_prefix "    ")
  else()
    set(item_prefix "- ")
    set(continued_prefix "  ")
  endif()
  set(text "")
  set(signature "")
  set(released TRUE)  # the items at hand are a release's
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" "\n" end)
    string(SUBSTRING "${rest}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${rest}" ${end} -1 rest)

    if(line MATCHES "^## ([0-9][0-9A-Za-z.+~]*) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
      set(released TRUE)
      set(version ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_2})
      set(day ${CMAKE_MATCH_4})
      changelog_date_names(${year} ${CMAKE_MATCH_3} ${day})
      if(format STREQUAL "debian")
        string(APPEND text "${signature}${package} (${version}) unstable; urgency=medium\n\n")
        set(signature "\n -- ${maintainer}  ${day_name}, ${day} ${month_name} ${year} 00:00:00 +0000\n\n")
      else()
        if(NOT text STREQUAL "")
          string(APPEND text "\n")
        endif()
        string(APPEND text "* ${day_name} ${month_name} ${day} ${year} ${maintainer} - ${version}-${release}\n")
      endif()
    elseif(line STREQUAL "## Unreleased" AND text STREQUAL "")
      set(released FALSE)
    elseif(line MATCHES "^## ")
      message(FATAL_ERROR "${changelog}: '${line}' is not '## VERSION - YYYY-MM-DD'"
                          " or, above every entry, '## Unreleased'")
    elseif(NOT released)
    elseif(line MATCHES "^- (.+)$")
      string(APPEND text "${item_prefix}${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  ([^ ].*)$")
      string(APPEND text "${continued_prefix}${CMAKE_MATCH_1}\n")
    endif()
  endwhile()
  if(text STREQUAL "")
    message(FATAL_ERROR "${changelog} has no '## VERSION - YYYY-MM-DD' entry")
  endif()
  string(REGEX REPLACE "\n\n$" "\n" signature "${signature}")
  set(${out_var} "${text}${signature}" PARENT_SCOPE)
endfunction()

function(changelog_to_debian changelog package maintainer out_var)
  changelog_convert(${changelog} debian ${package} "${maintainer}" "" text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

function(changelog_to_rpm changelog maintainer release out_var)
  changelog_convert(${changelog} rpm "" "${maintainer}" ${release} text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
