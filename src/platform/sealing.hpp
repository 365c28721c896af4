// Sealing small secrets that must be kept in a file (the OneDrive sign-in): AES-256-GCM under a
// key that lives in the system's secret store, never beside the file. A sealed blob that was
// changed, cut short, or sealed under another key does not open.
//
// `open` fails with ErrorKind::NotFound where the blob can never open (no key stored, a damaged
// key, a changed blob or one sealed under another key); any other failure is the store not
// answering now, and the same blob may open later.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/core_error.hpp"
#include "platform/password_store.hpp"

namespace moxel::platform {

class Sealing {
 public:
  virtual ~Sealing() = default;
  virtual core::Result<std::string> seal(std::string_view clear) const = 0;
  virtual core::Result<std::string> open(std::string_view sealed) const = 0;
};

// The key is 32 random bytes kept (as hex) in `store` under its own name; the first seal makes it.
// With the store's stand-in the key lives only as long as the process, so a file sealed in an
// earlier run no longer opens.
std::shared_ptr<Sealing> make_secret_store_sealing(std::shared_ptr<const PasswordStore> store);

// The pure cipher under a given 32-byte key: "MXS1", a 12-byte nonce, the cipher text and the
// 16-byte tag, the magic bound in as associated data.
core::Result<std::string> seal_with_key(std::string_view key, std::string_view clear);
core::Result<std::string> open_with_key(std::string_view key, std::string_view sealed);

}  // namespace moxel::platform
