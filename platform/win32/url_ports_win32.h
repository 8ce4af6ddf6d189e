#pragma once
#include <string>

namespace tolvex {

// COM<N> entries that name a device server on Windows: plain files in
// %LOCALAPPDATA%\Tolvex\ports, each one line with a URL (as the ports
// directory's URL files on Linux), consulted before \\.\COM<N>.
std::string UrlPortsFolder();  // empty when LOCALAPPDATA is not set

// "COM3-url.txt" for COM3. Not "COM3": Windows reserves the names COM1 to
// COM9 (with any extension) in every folder for its serial ports, so such
// a file could not be made with the usual tools, and writing one with
// "echo ... > COM3" would send the URL out of the real COM3.
std::string UrlPortFileName(int number);

struct UrlPortEntry {
  std::string path;     // the file; empty when COM<number> has none
  std::string url;      // what it names
  std::string problem;  // why it was refused (then nothing opens)
};

// The file for COM<number>, read only while it is a plain file (no
// directory, no link or other reparse point) owned by the user who runs
// the program.
UrlPortEntry LookUpUrlPort(int number);

}  // namespace tolvex
