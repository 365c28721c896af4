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
#include <utility>

namespace moxel::app {

class CommandInput;
class Services;

// All of the services T once every one is provided, else none. Only the runtime's declarations
// reach services through it: a command's (state_command.hpp), a route's (`route_using`,
// media_route.hpp), a callable's made before set-up (`once_provided` below) and the router's copy of
// what every route reads, so that whatever uses a service names it where it is declared (a source
// check holds every other file to them).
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

// A callable made before set-up that uses the services `Used` once they are all provided (the scan
// starter the shell hands on), named where it is made as a command names its own in its
// declaration: `body` is `(Used&..., Args...)`. Called before then, it does nothing.
template <class... Used, class Body>
auto once_provided(const Services& services, Body body) {
  return [&services, body = std::move(body)](auto&&... args) {
    auto found = services_of<Used...>(services);
    if (!found) return;
    std::apply([&](const auto&... service) { body(*service..., std::forward<decltype(args)>(args)...); }, *found);
  };
}

// The key a service's commands name it by; a service type says it as `kServiceKey`.
template <class T>
constexpr std::string_view service_key() {
  return std::remove_const_t<T>::kServiceKey;
}

}  // namespace moxel::app
