#pragma once

#include <string>

// Whether a file holds a whole ELF shared object, judged from its headers before any loader maps
// it. The dynamic loader maps a file's segments where its program headers place them, whether or
// not the file reaches that far; the first touch of a page beyond the end of a file cut short
// ends the process by SIGBUS. The module stand-in and the host's bundle loader refuse such a file.
namespace velmora {

struct ObjectFileCheck {
  enum Verdict {
    Whole,
    Damaged,   // an ELF object of this system whose headers describe more than the file holds
    NoObject,  // no 64-bit ELF file of this system's byte order: the loader refuses it unmapped
  };
  Verdict verdict = NoObject;
  std::string why;  // for Damaged, in words: "its headers describe 11333080 bytes and it has 100000"
};

// Reads the headers of the regular file open at `fd`, at their offsets (the file's own offset is
// left as it was). Whole means that every part the headers place in the file, the ELF header, the
// program headers, every segment's bytes, the section headers and every section's bytes, lies
// inside it.
ObjectFileCheck CheckObjectFile(int fd);

}  // namespace velmora
