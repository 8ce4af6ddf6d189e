#pragma once
// The vault's server is named by a postgresql:// URL that may carry a
// password. Everything the user sees about the URL passes through here, so
// that the password never reaches a message, a log or a report.
#include <string>
#include <string_view>
#include <vector>

namespace tolvex::vault::pg {

// postgresql:// and postgres://, the two schemes libpq reads as URLs.
bool IsPostgresUrl(std::string_view text);

// Why the URL cannot be used, before libpq reads it; "" when it can.
std::string UrlProblem(std::string_view url);

// The URL without its password (neither "user:password@" nor
// "?password="), to name the server in messages.
std::string RedactedUrl(std::string_view url);

// The passwords written in a URL, for scrubbing: each as written and
// percent-decoded. The strings are wiped when the list goes.
class UrlSecrets {
 public:
  explicit UrlSecrets(std::string_view url);
  ~UrlSecrets();
  UrlSecrets(const UrlSecrets&) = delete;
  UrlSecrets& operator=(const UrlSecrets&) = delete;

  // Adds one more form (libpq's own reading of the URL, say).
  void Add(std::string secret);
  // The text with every form of every password replaced by "***".
  std::string Scrub(std::string text) const;
  bool Empty() const { return secrets_.empty(); }

 private:
  std::vector<std::string> secrets_;
};

}  // namespace tolvex::vault::pg
