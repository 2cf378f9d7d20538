#!/bin/sh
# check_exports.sh LIBRARY
# Reads every name the library exports (the ELF dynamic symbol table of a .so, the export table
# of a Windows .dll) and fails on any name outside the library's API: the C calls, the
# fixed-string family and the error types with their type information. On ELF it also fails
# unless every member of the fixed-string family, its two companions and the seven carried
# capacities are there, and on any STB_GNU_UNIQUE symbol (one keeps the library mapped after
# dlclose).
set -eu
library=$1
case "$library" in
*.dll)
    # The "[Ordinal/Name Pointer] Table" lists one "[ n] name" line per exported name.
    mangled=$(x86_64-w64-mingw32-objdump -p "$library" |
        sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p')
    symbols=$(printf '%s\n' "$mangled" | x86_64-w64-mingw32-c++filt)
    ;;
*)
    symbols=$(nm -DC --defined-only "$library" | sed 's/^[0-9a-fA-F]* [A-Za-z] //')
    unique=$(readelf --dyn-syms -W "$library" | awk '$5 == "UNIQUE"' | wc -l)
    if [ "$unique" -ne 0 ]; then
        echo "$unique STB_GNU_UNIQUE symbols: they keep the library loaded after dlclose"
        exit 1
    fi
    ;;
esac
count=$(printf '%s\n' "$symbols" | grep -c .)
echo "$count exported names"

# The API, by the demangled name. size_t is "unsigned long" on Linux, "unsigned long long" on
# Windows: the capacities read 4ul or 4ull. A DLL also exports the members that its exported
# error classes get from the compiler (destructors, their thunks, construction vtables).
family='(JTFixedStringBase|JTFixedString<[0-9]+ull?>|PDoubleWithPrecision|PCurrentDateAndTime)'
errors='mixer_session::sqlite_[a-z_]+'
allowed="^KVTR_ConvertSession\$|^mixer_session_[a-z0-9_]+\$|^$family::|\
^(typeinfo|typeinfo name|vtable|VTT) for ($family|$errors)\$|\
^construction vtable for $errors-in-$errors\$|^((non-)?virtual thunk to )?$errors::~"
strays=$(printf '%s\n' "$symbols" | grep -Ev "$allowed" || true)
if [ -n "$strays" ]; then
    printf '%s\n' "$strays" | sed 's/^/not part of the API: /'
    echo "$(printf '%s\n' "$strays" | wc -l) exported names outside the API in $library"
    exit 1
fi

missing=0
expect() {
    if ! printf '%s\n' "$symbols" | grep -Fxq -- "$1"; then
        echo "not exported: $1"
        missing=$((missing + 1))
    fi
}
for name in KVTR_ConvertSession mixer_session_convert mixer_session_convert_with_options \
    mixer_session_status_name mixer_session_step_name; do
    expect "$name"
done
# A host catches the error types by their type information.
for error in sqlite_error_base sqlite_exec_error sqlite_open_db_error sqlite_stmt_error; do
    expect "typeinfo for mixer_session::$error"
done
case "$library" in
*.dll)
    for n in 4 15 31 63 127 255 1023; do
        expect "JTFixedString<${n}ull>::JTFixedString()"
    done
    if [ "$missing" -ne 0 ]; then
        echo "$missing names missing from $library"
        exit 1
    fi
    echo "only the API exported, all of it"
    exit 0
    ;;
esac

base=JTFixedStringBase
expect "$base::npos"
expect "$base::JTFixedStringBase(char*, unsigned long)"
expect "$base::~JTFixedStringBase()"
for signature in \
    "operator=($base const&)" "operator=(char const*)" "operator=(char)" \
    "assign(char const*)" "assign(char const*, unsigned long)" "assign(char const*, char const*)" \
    "append(char const*)" "append(char const*, unsigned long)" "append(char const*, char const*)" \
    "append(char, unsigned long)" "operator<<(char const*)" "operator<<(char)" \
    "operator<<($base const&)" "clear()" "resize(unsigned long)" "reposition_end()" "peek()" \
    "operator[](unsigned long)" \
    "operator<<(bool)" "operator<<(short)" "operator<<(unsigned short)" "operator<<(int)" \
    "operator<<(unsigned int)" "operator<<(long)" "operator<<(unsigned long)" \
    "operator<<(long long)" "operator<<(unsigned long long)" "operator<<(float)" \
    "operator<<(double)" "append_uint(unsigned long, int)" \
    "append_double_with_precision(double, int)" \
    "append_hex_binary(unsigned char const*, unsigned long)" \
    "append_random_chars(unsigned long)" \
    "erase(long, unsigned long)" "erase_all_of(char const*)" "erase_all_not_of(char const*)" \
    "replace(char, char)" "replace(char, char const*)" "reverse()" "reverse(char*, char*)" \
    "to_lower()" "to_upper()"; do
    expect "$base::$signature"
done
for signature in \
    "size()" "length()" "capacity()" "max_size()" "empty()" "begin()" "c_str()" "end()" \
    "operator[](unsigned long)" "copy_to_buffer(unsigned long, char*)" \
    "compare($base const&)" "compare(char const*)" \
    "case_insensitive_compare($base const&)" "case_insensitive_compare(char const*)" \
    "begins_with(char const*)" "ends_with(char const*)" \
    "operator>>(int&)" "operator>>(unsigned int&)" "operator>>(long&)" \
    "operator>>(unsigned long&)" "operator>>(long long&)" "operator>>(unsigned long long&)" \
    "operator>>(float&)" "operator>>(double&)" "operator>>(bool&)" \
    "find(char)" "rfind(char)" "find(char const*, unsigned long)" "rfind(char const*)" \
    "find_case_insensitive(char const*, unsigned long)" \
    "find_first_of(char const*, unsigned long)" "find_first_not_of(char const*, unsigned long)" \
    "find_last_of(char const*, unsigned long)" "find_last_not_of(char const*, unsigned long)"; do
    expect "$base::$signature const"
done

expect "PDoubleWithPrecision::PDoubleWithPrecision(double, int)"
expect "PDoubleWithPrecision::operator()($base&) const"
expect "PCurrentDateAndTime::operator=(PCurrentDateAndTime const&)"
expect "PCurrentDateAndTime::operator=(PCurrentDateAndTime&&)"

for n in 4 15 31 63 127 255 1023; do
    t="JTFixedString<${n}ul>"
    expect "$t::JTFixedString()"
    expect "$t::JTFixedString(char const*, char const*)"
    expect "$t::JTFixedString($t const&, char const*)"
    expect "$t::operator=($t const&)"
    expect "$t::~JTFixedString()"
done

if [ "$missing" -ne 0 ]; then
    echo "$missing symbols missing from $library"
    exit 1
fi
echo "only the API exported, all of it"
