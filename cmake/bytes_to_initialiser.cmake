# cmake -DIN=file -DOUT=file -P bytes_to_initialiser.cmake
# Writes the bytes of IN as a C initialiser list ("0xfa,0x31,...") to OUT.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," list "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
       list "${list}")
file(WRITE ${OUT} "${list}\n")
