# Turns the icon font's SCSS name table ("name": e84d,) into a QML JavaScript library.
file(STRINGS ${IN} lines REGEX "^[ \t]*\"[a-z0-9_]+\": [0-9a-f]+,?$")
set(body "")
foreach(line ${lines})
  string(REGEX REPLACE "^[ \t]*\"([a-z0-9_]+)\": ([0-9a-f]+),?$" "\"\\1\":0x\\2" entry "${line}")
  string(APPEND body "${entry},\n")
endforeach()
file(WRITE ${OUT} ".pragma library\n// Generated at build time from the icon font's name table.\nvar codepoints = {\n${body}};\n")
