/*
 * Encrypts short texts with AES-256-GCM under a key kept in the password store, and opens them
 * again. A blob is the magic, a random nonce, the ciphertext and the tag, in that order. The first
 * seal makes the key and stores it as hex; opening only ever reads it. Errors come in two kinds:
 * not_found means that the blob cannot be opened with what is stored, while io and the store's own
 * errors say nothing about the blob.
 */
#include "platform/sealing.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <optional>

#include "core/held_mutex.hpp"

namespace moxel::platform {

namespace {

// Written at the front of each blob and also authenticated by the tag, so changing it shuts out
// every blob sealed before.
constexpr std::string_view kMagic = "MXS1";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// The store keys its entries by a user name; this one is no mail address, so it meets no account.
constexpr std::string_view kKeyName = "moxel sealing key";

core::CoreError sealing_error(std::string_view what) { return core::CoreError::io(std::string(what)); }
// A blob that will never open, whatever the store answers later.
core::CoreError never_opens(std::string_view what) { return core::CoreError::not_found(std::string(what)); }

struct CipherContext {
  // Null when allocation fails, which the callers check; freeing null does nothing. The destructor
  // covers all the early returns.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Hex, because the libsecret store passes a password on as a C string, and a zero byte in a raw
// key would cut it short.
std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    // Where char is signed, a byte such as 0xf0 would be negative and index outside the table.
    const auto c = static_cast<unsigned char>(ch);
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Capital digits are refused as well; to_hex writes only small ones.
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

class SecretStoreSealing final : public Sealing {
 public:
  explicit SecretStoreSealing(std::shared_ptr<const PasswordStore> store) : store_(std::move(store)) {}

  core::Result<std::string> seal(std::string_view clear) const override {
    MOXEL_ASSIGN_OR_RETURN(std::string key, key_for_sealing());
    return seal_with_key(key, clear);
  }

  core::Result<std::string> open(std::string_view sealed) const override {
    MOXEL_ASSIGN_OR_RETURN(std::optional<std::string> stored, store_->get(kKeyName));
    // No key is made here: a new one could not open a blob sealed under another.
    if (!stored) return never_opens("no sealing key is stored");
    auto key = from_hex(*stored);
    if (!key || key->size() != kKeyBytes) return never_opens("the stored sealing key is damaged");
    return open_with_key(*key, sealed);
  }

 private:
  // The stored key, or a new one stored first. Held under the mutex so that two first seals of one
  // process do not store two keys.
  core::Result<std::string> key_for_sealing() const {
    core::MutexLock lock(key_mutex_);
    MOXEL_ASSIGN_OR_RETURN(std::optional<std::string> stored, store_->get(kKeyName));
    if (stored) {
      // A stored value that does not decode to 32 bytes is handled like a missing one and
      // overwritten below.
      if (auto key = from_hex(*stored); key && key->size() == kKeyBytes) return *key;
    }
    std::string key(kKeyBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
      return sealing_error("no random bytes for a sealing key");
    // Stored before it is used: if the store fails, sealing fails too, and no blob is made under a
    // key that was not kept.
    MOXEL_RETURN_IF_ERROR(store_->set(kKeyName, to_hex(key)));
    return key;
  }

  std::shared_ptr<const PasswordStore> store_;
  // Serialises the look-up and the making of the key; what it guards is the store's entry, not a
  // member of ours.
  mutable core::HeldMutex key_mutex_;
};

}  // namespace

core::Result<std::string> seal_with_key(std::string_view key, std::string_view clear) {
  if (key.size() != kKeyBytes) return sealing_error("a sealing key has 32 bytes");
  // A fresh nonce for each call: GCM breaks down when one repeats under the same key. It also
  // makes two seals of the same text differ.
  std::array<unsigned char, kNonceBytes> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
    return sealing_error("no random bytes for a nonce");
  CipherContext c;
  if (!c.ctx) return sealing_error("the cipher cannot start");
  std::string out(kMagic);
  out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  // Magic and nonce take 4 + 12 bytes, so the ciphertext starts at 16. Five clear bytes give a
  // blob of 37 bytes with the tag at offset 21.
  const std::size_t text_at = out.size();
  out.resize(text_at + clear.size() + kTagBytes);
  auto* text = reinterpret_cast<unsigned char*>(out.data() + text_at);
  int length = 0;
  int final_length = 0;
  // The order is fixed. The update without an output buffer feeds the magic as authenticated data,
  // the next one encrypts, and the tag exists only after the final step. GCM adds no padding, so
  // the ciphertext is exactly as long as the clear text and the tag goes right behind it.
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes_of(key), nonce.data()) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &length, bytes_of(kMagic), static_cast<int>(kMagic.size())) != 1 ||
      EVP_EncryptUpdate(c.ctx, text, &length, bytes_of(clear), static_cast<int>(clear.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, text + length, &final_length) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), text + clear.size()) != 1)
    return sealing_error("sealing failed");
  return out;
}

core::Result<std::string> open_with_key(std::string_view key, std::string_view sealed) {
  if (key.size() != kKeyBytes) return sealing_error("a sealing key has 32 bytes");
  // The shortest blob, that of an empty text, has 32 bytes. Checking the length first keeps the
  // cuts and the subtraction below in range.
  if (sealed.size() < kMagic.size() + kNonceBytes + kTagBytes || !sealed.starts_with(kMagic))
    return never_opens("not a sealed blob");
  const std::string_view nonce = sealed.substr(kMagic.size(), kNonceBytes);
  const std::string_view body = sealed.substr(kMagic.size() + kNonceBytes);
  const std::string_view text = body.substr(0, body.size() - kTagBytes);
  // A copy, because the call that sets the tag takes a pointer to non-const bytes.
  std::string tag(body.substr(text.size()));
  CipherContext c;
  if (!c.ctx) return sealing_error("the cipher cannot start");
  std::string clear(text.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(clear.data());
  int length = 0;
  int final_length = 0;
  // The tag has to be set before the final step, which compares it. Until that succeeds the
  // decrypted bytes are unproven, so they are returned only afterwards; a wrong key and a changed
  // byte give the same answer.
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) != 1 ||
      EVP_DecryptUpdate(c.ctx, nullptr, &length, bytes_of(kMagic), static_cast<int>(kMagic.size())) != 1 ||
      EVP_DecryptUpdate(c.ctx, out, &length, bytes_of(text), static_cast<int>(text.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, out + length, &final_length) != 1)
    return never_opens("the sealed blob does not open");
  return clear;
}

std::shared_ptr<Sealing> make_secret_store_sealing(std::shared_ptr<const PasswordStore> store) {
  return std::make_shared<SecretStoreSealing>(std::move(store));
}

}  // namespace moxel::platform
