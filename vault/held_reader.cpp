/*
 * A HeldReader either owns a release callback, run when it is destroyed or assigned over, or only
 * names the station working the reader and since when.
 */
#include "vault/vault.h"

namespace tolvex::vault {

HeldReader HeldReader::Held(std::function<void()> release) {
  HeldReader h;
  h.held_ = true;
  h.release_ = std::move(release);
  return h;
}

HeldReader HeldReader::WorkedBy(std::string station, std::string since) {
  HeldReader h;
  h.station_ = std::move(station);
  h.since_ = std::move(since);
  return h;
}

HeldReader::HeldReader(HeldReader&& other) noexcept
    : held_(other.held_),
      release_(std::move(other.release_)),
      station_(std::move(other.station_)),
      since_(std::move(other.since_)) {
  // Cleared so the moved-from object's destructor does not run the callback too.
  other.release_ = nullptr;
  other.held_ = false;
}

HeldReader& HeldReader::operator=(HeldReader&& other) noexcept {
  if (this == &other) return *this;
  // What this object held is released before it takes the other's.
  if (release_) release_();
  held_ = other.held_;
  release_ = std::move(other.release_);
  station_ = std::move(other.station_);
  since_ = std::move(other.since_);
  other.release_ = nullptr;
  other.held_ = false;
  return *this;
}

HeldReader::~HeldReader() {
  if (release_) release_();
}

}  // namespace tolvex::vault
