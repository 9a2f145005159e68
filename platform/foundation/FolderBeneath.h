#pragma once
// Folders and files reached beneath a root folder without passing through a symbolic link:
// each component of the relative path is opened on its own (O_NOFOLLOW), so a link planted
// anywhere below the root, or at the root's own last component, stops the walk instead of
// leading out of it. Used wherever a path from outside (a manifest, a bundle) decides where a
// file is written. Any thread; no state. Descriptors returned belong to the caller.

#include <string>

namespace fnd {

// Opens the folder `relative` ("" for the root itself) beneath `root`, making the missing
// folders on the way when `create` is true. -1 with errno set when it cannot, ELOOP when a
// component is a symbolic link, ENOTDIR when it is a file.
int openFolderBeneath(const std::string& root, const std::string& relative, bool create);

// Splits "a/b/c.txt" into "a/b" and "c.txt" (the folder is "" for a bare name).
void splitRelativePath(const std::string& relative, std::string* folder, std::string* name);

// Does any component of `path` strictly below `root` (a prefix of it) name a symbolic link?
// Components that do not exist yet are no link.
bool passesThroughLink(const std::string& root, const std::string& path);

}  // namespace fnd
