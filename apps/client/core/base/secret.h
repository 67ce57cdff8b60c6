#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace kelvoran {

using Bytes = std::vector<unsigned char>;
using ByteView = std::span<const unsigned char>;

// Makes libsodium ready for use. Cheap after the first call; safe from any thread.
void ensure_sodium();

// Fixed-size key material that is wiped when it is released. Moving copies the bytes and
// wipes the source, so no stale copy outlives its owner; copying is not allowed.
template <std::size_t N>
class SecretArray {
 public:
  static constexpr std::size_t kSize = N;

  SecretArray() { bytes_.fill(0); }
  // REQUIRES: source.size() == N.
  explicit SecretArray(ByteView source) {
    bytes_.fill(0);
    if (source.size() == N) std::copy(source.begin(), source.end(), bytes_.begin());
  }
  ~SecretArray() { sodium_memzero(bytes_.data(), N); }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) {
    sodium_memzero(other.bytes_.data(), N);
  }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      sodium_memzero(other.bytes_.data(), N);
    }
    return *this;
  }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  ByteView view() const { return ByteView(bytes_.data(), N); }
  std::span<const unsigned char, N> fixed() const {
    return std::span<const unsigned char, N>(bytes_);
  }

 private:
  std::array<unsigned char, N> bytes_;
};

// Every symmetric key of the system is 32 bytes: peer, group, at-rest, contact-data and wrap
// keys, X25519 secrets and shared secrets, and the identity secret itself.
using SecretKey = SecretArray<32>;

// A variable-length secret (an opened envelope, a key file's content), wiped when released.
// Its size is fixed at construction so that the buffer never reallocates and leaves copies.
class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t size = 0) : bytes_(size, 0) {}
  ~SecretBuffer() { wipe(); }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  SecretBuffer(SecretBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
  }
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }

  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  ByteView view() const { return ByteView(bytes_.data(), bytes_.size()); }
  // Shrinks to the first `size` bytes, wiping the rest. REQUIRES: size <= this->size().
  void truncate(std::size_t size) {
    if (size < bytes_.size()) sodium_memzero(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
  }

 private:
  void wipe() {
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  }
  Bytes bytes_;
};

// Wipes a byte vector's content in place (for buffers handed over by other APIs).
inline void wipe_bytes(Bytes& bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}
inline void wipe_text(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
}

}  // namespace kelvoran
