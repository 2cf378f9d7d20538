#!/bin/sh
# check_exports.sh LIBRARY
# Fails unless the library's dynamic symbol table defines every member of the fixed-string
# family, its two companions and the seven carried capacities of JTFixedString<N>.
set -eu
library=$1
symbols=$(nm -DC --defined-only "$library" | sed 's/^[0-9a-fA-F]* [A-Za-z] //')
missing=0
expect() {
    if ! printf '%s\n' "$symbols" | grep -Fxq -- "$1"; then
        echo "not exported: $1"
        missing=$((missing + 1))
    fi
}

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
echo "all fixed-string symbols exported"
