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
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>

namespace moxel::app {

class CommandInput;
class Services;

// The services a user that is no command names in one place (the router, a route, the scan
// starter, a shell command that reads its own call), all of them once every one is provided, else
// none. With a command's declaration (state_command.hpp) it is the only way to a service, so that
// whatever uses one names it where it is declared.
template <class... T>
std::optional<std::tuple<std::shared_ptr<T>...>> services_of(const Services& services);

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

 private:
  friend class CommandInput;
  template <class... T>
  friend std::optional<std::tuple<std::shared_ptr<T>...>> services_of(const Services& services);

  // Null until provided.
  template <class T>
  std::shared_ptr<T> find() const {
    return std::static_pointer_cast<T>(find_erased(typeid(std::remove_const_t<T>)));
  }

  void provide_erased(std::type_index type, std::shared_ptr<void>&& service);
  std::shared_ptr<void> find_erased(std::type_index type) const;

  mutable core::HeldMutex services_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> services_ MOXEL_GUARDED_BY(services_mutex_);
};

template <class... T>
std::optional<std::tuple<std::shared_ptr<T>...>> services_of(const Services& services) {
  std::tuple<std::shared_ptr<T>...> found{services.find<T>()...};
  const bool all = std::apply([](const auto&... service) { return (static_cast<bool>(service) && ...); }, found);
  if (!all) return std::nullopt;
  return found;
}

// The key a service's commands name it by; a service type says it as `kServiceKey`.
template <class T>
constexpr std::string_view service_key() {
  return std::remove_const_t<T>::kServiceKey;
}

}  // namespace moxel::app
