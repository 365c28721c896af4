/*
 * Turns an activity snapshot into JSON text. Both entry points build their task lists through the
 * same helpers and write them with dump. The full form adds the overall estimate and the clock;
 * the lists form leaves these out, so a change of now_ms alone does not alter its text. Keys come
 * out in the order they are assigned, so equal content gives equal text.
 */
#include "app/shell/activity_json.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace moxel::app {

namespace {

using Json = nlohmann::ordered_json;

// An empty optional becomes null instead of a left-out key, so the reader finds the same keys in
// each object.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// JSON has no NaN or infinity, so a rate that is not finite is written as null, just like an
// unknown one.
Json optional_number(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

Json item_json(const core::ActivityItem& item) {
  Json json;
  json["name"] = item.name;
  json["bytes"] = item.bytes;
  json["secs"] = item.secs;
  json["source"] = item.source;
  // A step holding 2 and 5 becomes [2,5].
  json["step"] = item.step ? Json::array({item.step->first, item.step->second}) : Json(nullptr);
  return json;
}

Json task_json(const core::ActivityTask& task) {
  Json json;
  json["kind"] = std::string(core::task_kind_name(task.kind));
  json["state"] = std::string(core::task_state_name(task.state));
  json["done"] = task.done;
  json["total"] = optional_json(task.total);
  json["bytes_done"] = task.bytes_done;
  json["bytes_total"] = optional_json(task.bytes_total);
  json["per_sec"] = optional_number(task.per_sec);
  json["bytes_per_sec"] = optional_number(task.bytes_per_sec);
  json["eta_secs"] = optional_json(task.eta_secs);
  json["started_ms"] = task.started_ms;
  json["finished_ms"] = optional_json(task.finished_ms);
  json["waiting_secs"] = optional_json(task.waiting_secs);
  json["note"] = optional_json(task.note);
  json["current"] = task.current ? item_json(*task.current) : Json(nullptr);
  // Made an array from the start, because a default Json is null: a task without items then gives
  // [] and not null.
  Json items = Json::array();
  for (const auto& item : task.items) items.push_back(item_json(item));
  json["items"] = std::move(items);
  json["place"] = optional_json(task.place);
  return json;
}

Json task_list_json(const std::vector<core::ActivityTask>& tasks) {
  Json list = Json::array();
  for (const auto& task : tasks) list.push_back(task_json(task));
  return list;
}

// An indent of -1 keeps the text on one line. Bytes that are not valid UTF-8, which a file name
// can hold, become U+FFFD; the library's default handler would throw on them.
std::string dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string activity_snapshot_json(const core::ActivitySnapshot& snapshot) {
  Json json;
  json["tasks"] = task_list_json(snapshot.tasks);
  json["finished"] = task_list_json(snapshot.finished);
  json["eta_secs"] = optional_json(snapshot.eta_secs);
  json["now_ms"] = snapshot.now_ms;
  return dump(json);
}

std::string activity_lists_json(const core::ActivitySnapshot& snapshot) {
  // Two empty lists give [[],[]].
  return "[" + dump(task_list_json(snapshot.tasks)) + "," + dump(task_list_json(snapshot.finished)) + "]";
}

}  // namespace moxel::app
