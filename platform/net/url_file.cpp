/*
 * Reads a device URL from a file on unix. The file is opened once, without following links, and
 * the opened descriptor is checked: it must be a plain file, owned by the user, and not writable
 * by group or others. At most kMaxUrlFileBytes + 1 bytes are read. UrlFromFileText then strips one
 * final newline, allows only printable non-space ASCII, and returns the text when ParseDeviceUrl
 * accepts it. Each failure puts a message naming the path in error.
 */
#include "platform/net/url_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/net/device_url.h"

namespace tolvex {

std::optional<std::string> UrlFromFileText(const std::string& path, const std::string& whole,
                                           std::string& error) {
  std::string text = whole;
  if (text.size() > kMaxUrlFileBytes) {
    error = path + " is longer than " + std::to_string(kMaxUrlFileBytes) + " bytes";
    return std::nullopt;
  }
  // One line: a final newline (LF or CR LF) is allowed, nothing after it.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Space, tab, control bytes and an inner newline all fail, so "a b" and "a\nb" are refused.
    if (u < 0x21 || u > 0x7E) {
      error = path + " must hold one line with a URL and nothing else";
      return std::nullopt;
    }
  }
  std::string why;
  if (!ParseDeviceUrl(text, why)) {
    error = path + ": " + why;
    return std::nullopt;
  }
  return text;
}

#ifndef _WIN32
std::optional<std::string> ReadUrlFile(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = path + (errno == ELOOP ? " is a link, not a plain file" : " cannot be read");
    return std::nullopt;
  }
  struct stat st {};
  std::string problem;
  if (fstat(fd, &st) != 0)
    problem = path + " cannot be read";
  else if (!S_ISREG(st.st_mode))
    problem = path + " is not a plain file";
  else if (st.st_uid != getuid())
    problem = path + " belongs to user " + std::to_string(st.st_uid) + ", not to you";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    problem = path + " can be written by others";
  std::string text;
  if (problem.empty()) {
    char buffer[kMaxUrlFileBytes + 1];
    size_t got = 0;
    // Stops when the buffer is full, at end of file, or on a read error; an interrupted read is
    // retried.
    while (got < sizeof buffer) {
      const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = path + " cannot be read";
      if (n <= 0) break;
      got += size_t(n);
    }
    text.assign(buffer, got);
  }
  // Closed on every path after a successful open, before the result is returned.
  close(fd);
  if (!problem.empty()) {
    error = problem;
    return std::nullopt;
  }
  return UrlFromFileText(path, text, error);
}
#endif

}  // namespace tolvex
