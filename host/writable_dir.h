// Whether the terminal's directory can take the program's writes, looked at
// once when velmo starts, so that the person at the PC learns it then and
// not at the first reading (which would end the program).
#pragma once
#include <string>

namespace host {

// A note saying why `dir` cannot be written, as far as can be known without
// writing: a read-only file system, no permission to create files in it, a
// LETTURE.TXT that may not be written, a file system with no free block or
// no free inode. Empty when nothing stands in the way. `fd` is the
// directory's descriptor (the one the file layer holds), through which it is
// looked at: three system calls, no path looked up again; -1: by its path.
std::string UnwritableDirectoryNote(const std::string& dir, int fd = -1);

}  // namespace host
