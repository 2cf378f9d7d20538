# Writes help2man's include file for the manual page: the fixed sections of session-convert.h2m,
# then sections made from the tool's own help, so that the page never drifts from it: EXAMPLES one
# a line, EXIT STATUS as its own section, and each command's usage, options and notes.
#   cmake -DTOOL=session-convert -DFIXED=session-convert.h2m -DOUTPUT=sections.h2m -P man_sections.cmake
# (The policies of CMake 3.25: list commands keep empty elements, the help's blank lines.)
cmake_policy(VERSION 3.25)

# The text as roff: backslashes and hyphens escaped, a line that starts with a dot or an apostrophe
# (roff's requests), or with a bracket or a slash (help2man's sections and patterns), guarded.
function(roff out_var text)
    string(REPLACE "<semicolon>" ";" text "${text}")
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "^([.'[/])" "\\\\&\\1" text "${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The lines of `TOOL ARGS... --help`, as a CMake list (each ";" of the text held as <semicolon>
# until roff gives it back).
function(help_lines out_var)
    execute_process(COMMAND ${TOOL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${TOOL} ${ARGN} --help failed: ${status}")
    endif()
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# The roff of one help's blocks, the lines in the list variable in_lines (by name: an expanded list
# would lose its empty elements, the help's blank lines): the option lists ("Options:", "Positionals:") as tagged
# paragraphs, the notes as paragraphs; the examples (one a line) and the exit statuses (as tagged
# paragraphs) each go to a variable of their own.
function(help_roff out_body out_examples out_exits in_lines)
    set(body "")
    set(examples "")
    set(exits "")
    set(block "")
    foreach(line IN LISTS ${in_lines})
        if(line MATCHES "^(Options|Positionals|Commands|Examples|Exit status):$")
            set(block "${CMAKE_MATCH_1}")
            if(block MATCHES "Options|Positionals|Commands")
                string(APPEND body ".PP\n\\fI${block}:\\fR\n")
            endif()
        elseif(line STREQUAL "" OR line MATCHES "^Usage: ")
            set(block "")
        elseif(block STREQUAL "Examples" AND line MATCHES "^  (.*)$")
            roff(text "${CMAKE_MATCH_1}")
            list(APPEND examples "${text}")
        elseif(block STREQUAL "Exit status" AND line MATCHES "^  ([0-9]+[+N]*)  (.*)$")
            roff(text "${CMAKE_MATCH_2}")
            string(APPEND exits ".TP\n.B ${CMAKE_MATCH_1}\n${text}\n")
        elseif(block STREQUAL "Exit status")
            string(STRIP "${line}" line)
            roff(text "${line}")
            string(APPEND exits "${text}\n")
        elseif(block AND line MATCHES "^  ([^ ].*[^ ])  +(.*)$")
            roff(name "${CMAKE_MATCH_1}")
            roff(text "${CMAKE_MATCH_2}")
            string(APPEND body ".TP\n\\fB${name}\\fR\n${text}\n")
        elseif(NOT block)
            roff(text "${line}")
            string(APPEND body ".PP\n${text}\n")
        endif()
    endforeach()
    set(${out_body} "${body}" PARENT_SCOPE)
    set(${out_examples} "${examples}" PARENT_SCOPE)
    set(${out_exits} "${exits}" PARENT_SCOPE)
endfunction()

file(READ ${FIXED} page)
help_lines(lines)
help_roff(ignored all_examples exits lines)
set(commands "")
foreach(command convert info batch)
    help_lines(lines ${command})
    list(GET lines 1 usage)
    string(REGEX REPLACE "^Usage: " "" usage "${usage}")
    roff(usage "${usage}")
    # The first line says what the command does; the usage line is the heading's.
    list(REMOVE_AT lines 0)
    help_roff(body examples ignored lines)
    string(APPEND commands ".SS ${usage}\n${body}")
    list(APPEND all_examples ${examples})
endforeach()
# One a line, each once: a command's help repeats some of the tool's.
list(REMOVE_DUPLICATES all_examples)
list(JOIN all_examples "\n" all_examples)
string(APPEND page "\n[COMMAND OPTIONS]\n${commands}")
string(APPEND page "\n[EXIT STATUS]\n${exits}")
string(APPEND page "\n[=EXAMPLES]\n.nf\n${all_examples}\n.fi\n")
file(WRITE ${OUTPUT} "${page}")
