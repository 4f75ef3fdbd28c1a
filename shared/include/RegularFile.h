#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Files to read whole must be regular files. A FIFO blocks its reader until a writer comes, and a
// device such as /dev/zero never ends; both are refused before anything is read from them.
namespace velmora {

// What a file of this mode is, for messages: "a folder", "a FIFO", "a character device", ...
const char* FileKind(mode_t mode);

// Why the file at `path` is no regular file, in words: "it is a folder", "it is a FIFO, not a
// regular file"; empty when it is one, and when it cannot be looked at (opening it says why).
std::string NotRegularFile(const std::string& path);

// Opens `path` to read (close-on-exec) when it is a regular file, without ever waiting on it: its
// kind is looked at first, and it is opened without blocking and looked at again, in case another
// file took its name in between. -1 otherwise, with errno set (open's own reason, EISDIR for a
// folder, ENODEV for a file of another kind) and `why`, when given, in words.
int OpenRegularFile(const std::string& path, std::string* why = nullptr);

// The same as a stream to read ("rb"), or null with errno set.
std::FILE* OpenRegularFileStream(const std::string& path);

// The rest of the file open at `fd`, to its end; false, with errno set, when a read fails.
bool ReadToEnd(int fd, std::vector<uint8_t>& bytes);

}  // namespace velmora
