# Writes FILE.sha256 beside FILE: its SHA-256, two blanks and its name, as
# sha256sum writes it. The loader refuses a module whose bytes differ from it.
# cmake -DFILE=path/to/module.so -P cmake/digest.cmake
file(SHA256 "${FILE}" digest)
get_filename_component(name "${FILE}" NAME)
file(WRITE "${FILE}.sha256" "${digest}  ${name}\n")
