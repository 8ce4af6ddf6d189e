/*
 * A streambuf that passes every character straight to a C FILE, with no buffer of its own. It
 * keeps the system's text for the first failed write or flush in error_; once that is set, each
 * later write or sync fails without touching the file.
 */
#include "cli/stdio_stream.h"

#include <cerrno>
#include <system_error>

namespace tolvex::cli {

bool StdioStreamBuf::Failed(int error_number) {
  // An errno of 0 gets EIO's text; false lets callers use it in a comma expression.
  if (error_.empty()) error_ = std::generic_category().message(error_number ? error_number : EIO);
  return false;
}

StdioStreamBuf::int_type StdioStreamBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (!error_.empty()) return traits_type::eof();
  errno = 0;
  if (std::fputc(c, file_) == EOF) return Failed(errno), traits_type::eof();
  return c;
}

std::streamsize StdioStreamBuf::xsputn(const char* data, std::streamsize count) {
  if (!error_.empty()) return 0;
  errno = 0;
  const size_t n = std::fwrite(data, 1, size_t(count), file_);
  if (n != size_t(count)) Failed(errno);
  return std::streamsize(n);
}

int StdioStreamBuf::sync() {
  if (!error_.empty()) return -1;
  errno = 0;
  if (std::fflush(file_) != 0) return Failed(errno), -1;
  return 0;
}

}  // namespace tolvex::cli
