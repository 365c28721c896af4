// The services of the run, one object per type, each under the key its commands name it by when it
// is missing ("state", "job", "auto", …). The shell provides its own before the server starts and
// set-up the features' as it starts them; a command asks for the services it uses and, before one
// is there, answers the state error that the front end retries. A service, once provided, stands
// for the rest of the run.
#pragma once

#include "core/held_mutex.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <typeindex>

namespace moxel::app {

class Services {
 public:
  Services() = default;
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Under the type named, `provide<EventSink>(server_events)`, so that a service of a derived type
  // is found as the type its users ask for. A second service of one type is not taken: the first
  // stands.
  template <class T, class U>
  void provide(std::shared_ptr<U> service) {
    static_assert(std::is_convertible_v<U*, const T*>, "a service is provided as a type it is");
    std::shared_ptr<const T> as_service = std::move(service);
    provide_erased(typeid(T), std::const_pointer_cast<T>(std::move(as_service)));
  }
  // Null until provided.
  template <class T>
  std::shared_ptr<T> find() const {
    return std::static_pointer_cast<T>(find_erased(typeid(std::remove_const_t<T>)));
  }

 private:
  void provide_erased(std::type_index type, std::shared_ptr<void>&& service);
  std::shared_ptr<void> find_erased(std::type_index type) const;

  mutable core::HeldMutex services_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> services_ MOXEL_GUARDED_BY(services_mutex_);
};

// The key a service's commands name it by; a service type says it as `kServiceKey`.
template <class T>
constexpr std::string_view service_key() {
  return std::remove_const_t<T>::kServiceKey;
}

}  // namespace moxel::app
