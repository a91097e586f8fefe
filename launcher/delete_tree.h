// Removing a directory tree of any depth.
#pragma once

// Removes |path| with everything below it: a directory tree, or a single file
// or link. Works on paths of any length (through the \\?\ form), clears
// read-only attributes, and never follows a link: a symbolic link or junction
// below |path| is removed itself, whatever it points at stays. Best effort and
// silent: what cannot be removed (a file held open, say) stays behind, and
// the caller sees that the directory is still there.
void delete_tree(const wchar_t* path);
